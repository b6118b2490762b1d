/*
 * Carries signals from an asynchronous handler into the Qt event loop through one pipe shared by
 * the whole process. The constructor opens the pipe and sets a notifier on its read end, watch()
 * installs the handler, and readSignals() drains the bytes and asks the loop to end. A signal that
 * arrives before the loop runs waits in the pipe until then.
 */
#include "core/UnixSignalWatcher.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Read end, then write end; -1 means that there is no pipe. They are at file scope because a
// signal handler gets no pointer to an object.
int pipeFds[2] = {-1, -1};

extern "C" void onSignal(int signalNumber)
{
    // write() may change errno, which the interrupted code may be about to check.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Nothing useful can be done about a full pipe here; the loop reads it soon enough.
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

UnixSignalWatcher::UnixSignalWatcher(QObject *parent) : QObject(parent)
{
    Q_ASSERT_X(pipeFds[0] < 0, "UnixSignalWatcher", "one watcher per process");
    // Without O_NONBLOCK a full pipe would block the handler, and readSignals() would hang once
    // the pipe is empty. O_CLOEXEC keeps the pipe out of programs started by exec.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning() << "Cannot create the signal pipe:" << std::strerror(errno);
        pipeFds[0] = pipeFds[1] = -1;
        return;
    }
    notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &UnixSignalWatcher::readSignals);
}

UnixSignalWatcher::~UnixSignalWatcher()
{
    if (pipeFds[0] < 0)
        return;
    // The notifier goes first, while the descriptor it watches is still open; left to the parent's
    // clean-up it would outlive the pipe.
    delete notifier;
    // Handlers still installed must not write into a pipe that is gone or reused.
    struct sigaction action;
    for (int signalNumber : std::as_const(watched)) {
        // Only a handler that is still ours is replaced: a delivered signal is already back at its
        // default, and other code may have installed its own since.
        if (::sigaction(signalNumber, nullptr, &action) == 0 && action.sa_handler == onSignal)
            ::signal(signalNumber, SIG_DFL);
    }
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

bool UnixSignalWatcher::watch(int signalNumber)
{
    if (pipeFds[1] < 0)
        return false;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: the first delivery restores the default action, so a second one of the
    // same kind is not caught any more.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    if (::sigaction(signalNumber, &action, nullptr) != 0) {
        qWarning() << "Cannot install the handler for" << signalName(signalNumber) << ":"
                   << std::strerror(errno);
        return false;
    }
    watched.append(signalNumber);
    return true;
}

QString UnixSignalWatcher::signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    case SIGQUIT:
        return QStringLiteral("SIGQUIT");
    default:
        return QStringLiteral("signal %1").arg(signalNumber);
    }
}

void UnixSignalWatcher::readSignals()
{
    unsigned char bytes[16];
    ssize_t count;
    // Reads up to 16 signals at a time until the empty pipe makes read() return -1.
    while ((count = ::read(pipeFds[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            const int signalNumber = bytes[i];
            qInfo().noquote()
                << QStringLiteral("Catching %1, exiting cleanly").arg(signalName(signalNumber));
            emit caught(signalNumber);
            // exit() only asks the loop to return, so the remaining bytes are still reported.
            QCoreApplication::exit(0);
        }
    }
}
