/*
 * Shows a send's progress on stderr and prints its result on stdout. On a terminal, a timer
 * redraws one line with bar, time left and status; elsewhere each status is printed as a plain
 * line. Progress is the time since the first status measured against the expected length, not a
 * position reported by the player. Line and Error first remove the bar, so their text starts on a
 * clean line.
 */
#include "cli/send_console.h"

#include "app/sequence_worker.h"
#include "cli/tool_request.h"

#include <cstdio>
#include <unistd.h>

namespace {

// Often enough for the seconds left to count down smoothly; a terminal
// elsewhere draws nothing.
constexpr int RedrawMs = 250;
constexpr int BarWidth = 30;

} // namespace

QString StatusInUserLanguage(const std::string& utf8Text)
{
    // The sequence's own texts, as the window shows them, each with its
    // words for the command line.
    static const struct {
        const char* shown;
        const char* said;
    } texts[] = {
        {WaitingStatus, QT_TRANSLATE_NOOP("CliText", "waiting...")},
        {AttenuationStatus, QT_TRANSLATE_NOOP("CliText", "programming attenuation...")},
        {PauseStatus, QT_TRANSLATE_NOOP("CliText", "pause...")},
        {DropoutStatus, QT_TRANSLATE_NOOP("CliText", "programming PTT drop-out time...")},
        {CheckedDoneStatus, QT_TRANSLATE_NOOP("CliText", "done - checked at the output")},
        {UncheckedDoneStatus, QT_TRANSLATE_NOOP("CliText", "done - not checked")},
    };
    // Compares contents, not pointers. A text outside the table is shown as it came.
    for (const auto& text : texts)
        if (utf8Text == text.shown)
            return Tr(text.said);
    return QString::fromStdString(utf8Text);
}

// Only stderr is asked, so the bar still shows when the result on stdout goes to a file or pipe.
SendConsole::SendConsole(std::int64_t totalMs, QObject* parent)
    : QObject(parent), totalMs_(totalMs), terminal_(isatty(STDERR_FILENO) == 1)
{
    redraw_.setInterval(RedrawMs);
    connect(&redraw_, &QTimer::timeout, this, &SendConsole::Draw);
}

SendConsole::~SendConsole()
{
    if (drawn_)
        std::fputs("\r\033[K", stderr);
}

void SendConsole::Status(const std::string& utf8Text)
{
    // Set once: later statuses change the words but do not restart the countdown.
    if (!started_)
        started_ = std::chrono::steady_clock::now();
    status_ = StatusInUserLanguage(utf8Text);
    if (!terminal_) {
        std::fprintf(stderr, "%s\n", qPrintable(status_));
        return;
    }
    if (!redraw_.isActive())
        redraw_.start();
    Draw();
}

void SendConsole::Line(const std::string& utf8Text)
{
    Clear();
    std::fprintf(stdout, "%s\n", utf8Text.c_str());
    std::fflush(stdout);
}

void SendConsole::Error(const std::string& utf8Text)
{
    Clear();
    std::fprintf(stderr, "%s\n", utf8Text.c_str());
    std::fflush(stderr);
}

// The timer stops first, so no redraw follows the text printed next; a later Status would start it
// again.
void SendConsole::Clear()
{
    redraw_.stop();
    if (drawn_)
        std::fputs("\r\033[K", stderr);
    drawn_ = false;
    std::fflush(stderr);
}

void SendConsole::Draw()
{
    const auto elapsedMs =
        started_ ? std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *started_).count()
                 : 0;
    // Held at full when the send overruns its expected length; a length of zero counts as done.
    const double done = totalMs_ > 0 ? std::min(1.0, static_cast<double>(elapsedMs) / static_cast<double>(totalMs_)) : 1.0;
    const int filled = static_cast<int>(done * BarWidth);
    // Rounded up, so 0:00 appears only when the time is used up. With 90000 ms in total and 22500
    // elapsed, 7 of 30 places are filled, and the line shows 25% and 1:08 left.
    const std::int64_t leftS = std::max<std::int64_t>(0, (totalMs_ - elapsedMs + 999) / 1000);
    const QString bar = QString(filled, QLatin1Char('#')) + QString(BarWidth - filled, QLatin1Char('-'));
    const QString left = CliText::tr("%1:%2 left").arg(leftS / 60).arg(leftS % 60, 2, 10, QLatin1Char('0'));
    std::fprintf(stderr, "\r\033[K[%s] %3d%%  %s  %s", qPrintable(bar), static_cast<int>(done * 100), qPrintable(left),
                 qPrintable(status_));
    std::fflush(stderr);
    drawn_ = true;
}
