#include "desktop/termination_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int wakeFds[2] = {-1, -1};

void OnSignal(int signalNumber)
{
    // Only async-signal-safe work here: hand the number to the GUI thread,
    // and leave errno as the interrupted code had it.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t n = write(wakeFds[1], &byte, 1);
    errno = savedErrno;
}

constexpr int Handled[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int HandledCount = sizeof Handled / sizeof Handled[0];

struct sigaction previous[HandledCount];
bool installed[HandledCount] = {};

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    if (pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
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
    if (wakeFds[0] >= 0) {
        close(wakeFds[0]);
        close(wakeFds[1]);
        wakeFds[0] = wakeFds[1] = -1;
    }
}

void TerminationSignals::Drain()
{
    unsigned char byte = 0;
    while (read(wakeFds[0], &byte, 1) == 1)
        emit received(byte);
}
