/*
 * The handler writes each signal's number as one byte into a pipe, and a notifier on the read end
 * has the event loop call Drain, which emits received per byte. The pipe is file-wide, since a
 * signal handler is given no object.
 */
#include "app/termination_signals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int wakeFds[2] = {-1, -1};

void OnSignal(int signalNumber)
{
    // Only async-signal-safe work here: hand the number to the GUI thread.
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t n = write(wakeFds[1], &byte, 1);
}

constexpr int Handled[] = {SIGTERM, SIGINT, SIGHUP};

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    // Non-blocking, so a full pipe cannot hang the handler, and Drain's read loop ends once the
    // pipe is empty.
    if (pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::Drain);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : Handled)
        sigaction(s, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    // Handlers go before the pipe closes, so none writes to a closed descriptor.
    for (int s : Handled)
        std::signal(s, SIG_DFL);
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
