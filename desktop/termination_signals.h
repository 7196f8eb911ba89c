#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the GUI thread, so
// that a tool told to stop by its session or a terminal closes as if its
// window had been closed, and puts the mixer back. Made before the mixer is
// first touched; a signal that comes before the event loop runs is handed
// on once it does. A signal that was ignored when the tool started stays
// ignored.
class TerminationSignals final : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void received(int signalNumber);

private:
    void Drain();

    QSocketNotifier* notifier_ = nullptr;
};
