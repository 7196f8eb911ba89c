#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>
#include <string>

// What a send shows on the terminal: each status text as it changes, on
// stderr. Where stderr is a terminal, one line that is redrawn, with a
// progress bar and the time left; elsewhere (a pipe, a log) plain lines.
class SendConsole final : public QObject {
public:
    // `totalMs`: how long the whole send plays.
    explicit SendConsole(std::int64_t totalMs, QObject* parent = nullptr);
    ~SendConsole() override;

    // A status text of the sequence, as the window's status line shows it.
    void Status(const std::string& utf8Text);
    // The line that stays, on stdout: the progress line goes first.
    void Line(const std::string& utf8Text);
    // The same on stderr.
    void Error(const std::string& utf8Text);

private:
    void Draw();
    void Clear();

    const std::int64_t totalMs_;
    const bool terminal_;
    QTimer redraw_;
    std::optional<std::chrono::steady_clock::time_point> started_;
    QString status_;
    bool drawn_ = false;
};

// The status text in the user's language.
QString StatusInUserLanguage(const std::string& utf8Text);
