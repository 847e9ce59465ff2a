/*
 * Turns SIGTERM, SIGINT and SIGHUP into the received signal through a pipe held in file-scope
 * g_pipe. install creates the pipe and notifier and then sets the handlers. The handlers write one
 * byte per signal, and readPipe drains the pipe on the main thread. The destructor restores
 * default handling and closes the pipe, but only for the instance that installed.
 */
#include "Platform/TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_pipe[2] = { -1, -1 };
constexpr int handled[] = { SIGTERM, SIGINT, SIGHUP };

void onSignal(int number)
{
    // errno is saved and restored because write may change it under the code the signal
    // interrupted.
    const int saved = errno;
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (const int number : handled)
        ::sigaction(number, &action, nullptr);
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

bool TerminationSignals::install()
{
    if (m_notifier)
        return true;
    // An open g_pipe means another instance already installed, so this one returns false.
    // O_NONBLOCK keeps the handler from blocking on a full pipe and ends readPipe's loop once the
    // pipe is empty.
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls the signal interrupts instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int number : handled)
        ::sigaction(number, &action, nullptr);
    return true;
}

void TerminationSignals::readPipe()
{
    char bytes[16];
    ssize_t count;
    // The loop reads until read returns 0 or -1, so a burst of several signals is emitted in the
    // order written.
    while ((count = ::read(g_pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            Q_EMIT received(static_cast<unsigned char>(bytes[i]));
    }
}
