// SPDX-License-Identifier: MIT
#include "app/terminationsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {
// The signals that the constructor routes into the pipe and that the destructor sets back to their
// default action.
constexpr int Handled[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// The pipe from the handler to the event loop; one per process.
int pipeEnds[2] = {-1, -1};

extern "C" void onSignal(int signalNumber)
{
    // errno is saved and put back, since the write may change it under the code that the signal
    // interrupted.
    const int savedErrno = errno;
    const char number = char(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &number, 1);
    errno = savedErrno;
}
}

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    // If a pipe is already open (a second instance) or pipe2 fails, notifier stays null. No
    // handler is installed then, and the destructor does nothing.
    if (pipeEnds[0] >= 0 || ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignal);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : Handled)
        ::sigaction(signalNumber, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    if (!notifier)
        return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : Handled)
        ::sigaction(signalNumber, &action, nullptr);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    // Set back to -1 so that a later instance can open a pipe again.
    pipeEnds[0] = pipeEnds[1] = -1;
}

void TerminationSignals::readSignal()
{
    char drained[16];
    // Reads until the non-blocking pipe is empty, since several signals may each have written a
    // byte before the loop got round to it.
    while (::read(pipeEnds[0], drained, sizeof drained) > 0)
        continue;
    QCoreApplication::quit();
}
