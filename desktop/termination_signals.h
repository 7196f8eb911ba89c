#pragma once

#include <QObject>

#include <chrono>
#include <thread>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the GUI thread, so
// that a tool told to stop by its session or a terminal closes as if its
// window had been closed, and puts the mixer back. Made before the mixer is
// first touched; a signal that comes before the event loop runs is handed
// on once it does. A signal that was ignored when the tool started stays
// ignored.
//
// Whatever the GUI thread is waiting for when the signal comes (a display
// or a bus that does not answer, a running Ondrix that does not answer), the
// tool ends within `endWithin` of it: a watch on a thread of its own ends
// the process then, and its keeper puts back any level still out.
class TerminationSignals final : public QObject {
    Q_OBJECT
public:
    // How a tool that the watch ends exits: as the window does on a signal
    // (0), or with 128 and the signal's number, as a command told to stop.
    enum class ForcedEnd { Success, SignalStatus };

    explicit TerminationSignals(std::chrono::milliseconds endWithin, ForcedEnd forcedEnd = ForcedEnd::Success,
                                QObject* parent = nullptr);
    ~TerminationSignals() override;

    // A signal has come (the GUI thread may not have seen it yet).
    static bool Received();

signals:
    void received(int signalNumber);

private:
    void Drain();

    QSocketNotifier* notifier_ = nullptr;
    std::thread watch_;
};
