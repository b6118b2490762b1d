#include "http/TcpConnectionBase.h"

#include "http/SocketPoller.h"
#include "http/TcpBytesAcknowledged.h"

#include <boost/asio/post.hpp>

#include <cerrno>
#include <csignal>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

// Reads and writes one connection carries out in a row before the others get their turn:
// a client that takes a whole movie as fast as it is written would otherwise keep the
// server's thread to itself.
constexpr int turnLength = 16;
// Nor more bytes than these: a file sent straight from the system's cache goes out a
// megabyte per call, and a few calls would otherwise stream a whole answer while the
// other clients wait.
constexpr std::size_t turnBytes = 1024 * 1024;

// sendfile has no flag to spare the signal that a client gone away raises, and the default
// action of that signal ends the process: the thread that sends files blocks it once, and
// takes a raised one back at once so that nothing stays pending; the error says it all.
sigset_t brokenPipeSignal()
{
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    return brokenPipe;
}

void ignoreBrokenPipes()
{
    thread_local bool blocked = false;
    if (blocked)
        return;
    const sigset_t brokenPipe = brokenPipeSignal();
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
    blocked = true;
}

void takeBrokenPipe()
{
    const int cause = errno;
    const sigset_t brokenPipe = brokenPipeSignal();
    const timespec now{0, 0};
    while (::sigtimedwait(&brokenPipe, nullptr, &now) == SIGPIPE) {
    }
    errno = cause;
}

} // namespace

TcpConnectionBase::TcpConnectionBase(boost::asio::io_context &ioContext) : context(ioContext) {}

TcpConnectionBase::~TcpConnectionBase()
{
    close();
}

std::shared_ptr<TcpConnectionBase> TcpConnectionBase::clone() const
{
    return nullptr;
}

void TcpConnectionBase::adopt(int socketDescriptor)
{
    close();
    descriptor = socketDescriptor;
}

void TcpConnectionBase::connected() {}

void TcpConnectionBase::waitStarted() {}

void TcpConnectionBase::writeWaits() {}

void TcpConnectionBase::asyncRead(char *data, std::size_t size)
{
    pending = Operation::Read;
    buffer = data;
    bufferSize = size;
    if (!performing)
        perform();
}

void TcpConnectionBase::asyncWrite(const char *data, std::size_t size, bool lastBytes,
                                   bool moreFollows)
{
    pending = Operation::Write;
    lastBytesHeld = lastBytes;
    moreHeld = moreFollows;
    sourceFile = -1;
    // Only ever passed to send, which does not write to it.
    buffer = const_cast<char *>(data);
    bufferSize = size;
    if (!performing)
        perform();
}

void TcpConnectionBase::asyncSendFile(int file, std::int64_t offset, std::size_t size)
{
    ignoreBrokenPipes();
    pending = Operation::Write;
    lastBytesHeld = false;
    moreHeld = false;
    sourceFile = file;
    sourceOffset = offset;
    buffer = nullptr;
    bufferSize = size;
    if (!performing)
        perform();
}

ssize_t TcpConnectionBase::transfer(Operation operation)
{
    if (operation == Operation::Read)
        return ::recv(descriptor, buffer, bufferSize, 0);
    if (sourceFile < 0)
        return ::send(descriptor, buffer, bufferSize,
                      MSG_NOSIGNAL | (lastBytesHeld || moreHeld ? MSG_MORE : 0));
    auto offset = off_t(sourceOffset);
    const ssize_t sent = ::sendfile(descriptor, sourceFile, &offset, bufferSize);
    if (sent < 0 && errno == EPIPE)
        takeBrokenPipe();
    return sent;
}

void TcpConnectionBase::perform()
{
    // A completion may close the connection and drop the last other reference to it.
    const std::shared_ptr<TcpConnectionBase> self = shared_from_this();
    performing = true;
    std::size_t moved = 0;
    for (int done = 0; pending != Operation::None && descriptor >= 0; ++done) {
        if (done == turnLength || moved >= turnBytes) {
            boost::asio::post(context, [self] { self->perform(); });
            break;
        }
        const Operation operation = std::exchange(pending, Operation::None);
        ssize_t bytes;
        do {
            bytes = transfer(operation);
        } while (bytes < 0 && errno == EINTR);

        if (bytes > 0) {
            moved += std::size_t(bytes);
            if (operation == Operation::Read)
                readCompleted(std::size_t(bytes));
            else
                writeCompleted(std::size_t(bytes));
        } else if (bytes < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pending = operation;
            if (operation == Operation::Write)
                writeWaits();
            if (pending != Operation::None)
                waitForSocket();
            break;
        } else {
            // The client closed its end (a read of nothing) or the connection failed.
            close();
        }
    }
    performing = false;
}

void TcpConnectionBase::waitForSocket()
{
    if (!std::exchange(waited, true))
        waitStarted();
    if (descriptor < 0 || pending == watchedFor)
        return;
    SocketPoller &socketPoller = poller ? *poller : SocketPoller::of(context);
    if (!socketPoller.watch(descriptor, pending == Operation::Write, shared_from_this())) {
        close();
        return;
    }
    poller = &socketPoller;
    watchedFor = pending;
}

void TcpConnectionBase::socketReady()
{
    if (pending != Operation::None && !performing)
        perform();
}

std::uint64_t TcpConnectionBase::bytesTaken() const
{
    return descriptor >= 0 ? tcpBytesAcknowledged(descriptor) : 0;
}

void TcpConnectionBase::startTimer(std::chrono::steady_clock::duration duration, unsigned int id)
{
    if (timers.count(id) != 0)
        return;
    auto timer = std::make_unique<boost::asio::steady_timer>(context, duration);
    timer->async_wait([self = shared_from_this(), id](const boost::system::error_code &ec) {
        self->timers.erase(id);
        if (!ec)
            self->timerCompleted(id);
    });
    timers.emplace(id, std::move(timer));
}

void TcpConnectionBase::stopTimer(unsigned int id)
{
    const auto found = timers.find(id);
    if (found != timers.end())
        found->second->cancel();
}

void TcpConnectionBase::shutdown()
{
    if (descriptor >= 0)
        ::shutdown(descriptor, SHUT_RDWR);
}

void TcpConnectionBase::abort()
{
    if (descriptor >= 0) {
        const linger reset{1, 0};
        ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        lastBytesHeld = false;
    }
    close();
}

void TcpConnectionBase::close()
{
    pending = Operation::None;
    if (descriptor >= 0) {
        if (poller)
            poller->forget(descriptor);
        // Held bytes leave with the end of the connection; a close alone would throw them
        // away should the client have sent anything that was not read.
        if (lastBytesHeld)
            ::shutdown(descriptor, SHUT_WR);
        ::close(descriptor);
    }
    descriptor = -1;
    for (auto &timer : timers)
        timer.second->cancel();
    entry.leave();
}
