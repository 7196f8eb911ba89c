#include "desktop/termination_signals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

int wakeFds[2] = {-1, -1};
// The watch's: a byte at the first signal, and the end of the write side
// when the handlers go.
int watchFds[2] = {-1, -1};
std::atomic<int> firstSignal{0};

void OnSignal(int signalNumber)
{
    // Only async-signal-safe work here: hand the number to the GUI thread
    // and to the watch, and leave errno as the interrupted code had it.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] ssize_t n = write(wakeFds[1], &byte, 1);
    int none = 0;
    if (firstSignal.compare_exchange_strong(none, signalNumber))
        n = write(watchFds[1], &byte, 1);
    errno = savedErrno;
}

constexpr int Handled[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int HandledCount = sizeof Handled / sizeof Handled[0];

struct sigaction previous[HandledCount];
bool installed[HandledCount] = {};

// Waits for the first signal; ends the process when the tool has not ended
// `endWithinMs` after it. Returns when the handlers are taken down first.
void Watch(int fd, int endWithinMs, bool signalStatus)
{
    unsigned char byte = 0;
    ssize_t n;
    while ((n = read(fd, &byte, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1)
        return;
    pollfd entry{fd, POLLIN, 0};
    int ready;
    while ((ready = poll(&entry, 1, endWithinMs)) < 0 && errno == EINTR) {
    }
    if (ready != 0)
        return; // the handlers went: the tool is ending on its own
    // The GUI thread is held by something that does not answer. What was
    // held goes back through the keeper, which sees this end.
    char line[160];
    const int length = std::snprintf(line, sizeof line,
                                     "ondrix: signal %d: the window could not close within %d ms; ending now, "
                                     "levels still out go back by the keeper\n",
                                     byte, endWithinMs);
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line, static_cast<std::size_t>(length));
    _exit(signalStatus ? 128 + byte : 0);
}

} // namespace

TerminationSignals::TerminationSignals(std::chrono::milliseconds endWithin, ForcedEnd forcedEnd, QObject* parent)
    : QObject(parent)
{
    if (pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    if (pipe2(watchFds, O_CLOEXEC) != 0) {
        close(wakeFds[0]);
        close(wakeFds[1]);
        wakeFds[0] = wakeFds[1] = -1;
        return;
    }
    firstSignal = 0;
    watch_ = std::thread(Watch, watchFds[0], static_cast<int>(endWithin.count()), forcedEnd == ForcedEnd::SignalStatus);
    notifier_ = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::Drain);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < HandledCount; ++i) {
        // A signal ignored by whoever started the tool (SIGHUP under nohup)
        // stays ignored.
        if (sigaction(Handled[i], nullptr, &previous[i]) != 0 || previous[i].sa_handler == SIG_IGN)
            continue;
        installed[i] = sigaction(Handled[i], &action, nullptr) == 0;
    }
}

TerminationSignals::~TerminationSignals()
{
    for (int i = 0; i < HandledCount; ++i) {
        if (installed[i])
            sigaction(Handled[i], &previous[i], nullptr);
        installed[i] = false;
    }
    if (watch_.joinable()) {
        // The write side's end wakes the watch, whether it waits for a
        // signal or for the end.
        close(watchFds[1]);
        watch_.join();
        close(watchFds[0]);
        watchFds[0] = watchFds[1] = -1;
    }
    if (wakeFds[0] >= 0) {
        close(wakeFds[0]);
        close(wakeFds[1]);
        wakeFds[0] = wakeFds[1] = -1;
    }
}

bool TerminationSignals::Received()
{
    return firstSignal != 0;
}

void TerminationSignals::Drain()
{
    unsigned char byte = 0;
    while (read(wakeFds[0], &byte, 1) == 1)
        emit received(byte);
}
