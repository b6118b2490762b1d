#include "http/SocketPoller.h"

#include "http/TcpConnectionBase.h"

#include <boost/asio/post.hpp>

#include <QtDebug>

#include <array>
#include <cerrno>
#include <cstring>
#include <sys/epoll.h>
#include <unistd.h>
#include <utility>

namespace {

// Events taken from the set per turn of the I/O context; more wait for the next turn.
constexpr int kEventBatch = 64;

} // namespace

boost::asio::io_context::id SocketPoller::id;

SocketPoller::SocketPoller(boost::asio::io_context &context)
    : boost::asio::io_context::service(context), pollWatch(context)
{
    pollDescriptor = ::epoll_create1(EPOLL_CLOEXEC);
    if (pollDescriptor < 0) {
        qWarning().noquote() << "Http server cannot watch its clients:" << std::strerror(errno);
        return;
    }
    boost::system::error_code ec;
    // The watch owns the set's descriptor from here on and closes it.
    pollWatch.assign(pollDescriptor, ec);
    if (ec) {
        qWarning().noquote() << "Http server cannot watch its clients:"
                             << QString::fromStdString(ec.message());
        ::close(pollDescriptor);
        pollDescriptor = -1;
    }
}

SocketPoller::~SocketPoller() = default;

SocketPoller &SocketPoller::of(boost::asio::io_context &context)
{
    return boost::asio::use_service<SocketPoller>(context);
}

bool SocketPoller::watch(int descriptor, bool forWriting,
                         std::shared_ptr<TcpConnectionBase> connection)
{
    if (pollDescriptor < 0)
        return false;
    epoll_event event{};
    // Edge-triggered: a connection tries its operation until the system says "not now"
    // before it waits, so every change after that is reported. A socket that is ready
    // already when it is added or changed is reported at once. One direction at a time: a
    // fresh socket is always writable, which would wake a connection waiting for its
    // request for nothing.
    event.events = (forWriting ? EPOLLOUT : EPOLLIN) | EPOLLRDHUP | EPOLLET;
    event.data.fd = descriptor;
    const auto found = watched.find(descriptor);
    const int operation = found == watched.end() ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    if (::epoll_ctl(pollDescriptor, operation, descriptor, &event) != 0)
        return false;
    if (found == watched.end())
        watched.emplace(descriptor, std::move(connection));
    if (!armed)
        arm();
    return true;
}

void SocketPoller::forget(int descriptor)
{
    const auto found = watched.find(descriptor);
    if (found == watched.end())
        return;
    // Closing the descriptor takes it out of the set; the connection may be the caller.
    boost::asio::post(get_io_context(), [released = std::move(found->second)] {});
    watched.erase(found);
}

void SocketPoller::arm()
{
    armed = true;
    pollWatch.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                         [this](const boost::system::error_code &ec) {
                             armed = false;
                             if (!ec)
                                 dispatch();
                         });
}

void SocketPoller::dispatch()
{
    std::array<epoll_event, kEventBatch> events;
    int count;
    do {
        count = ::epoll_wait(pollDescriptor, events.data(), kEventBatch, 0);
    } while (count < 0 && errno == EINTR);
    // Every ready connection is taken before any runs: one may close another, whose
    // descriptor number a new connection may then take.
    for (int i = 0; i < count; ++i) {
        const auto found = watched.find(events[std::size_t(i)].data.fd);
        if (found != watched.end())
            ready.push_back(found->second);
    }
    for (const std::shared_ptr<TcpConnectionBase> &connection : ready)
        connection->socketReady();
    ready.clear();
    // A full batch may have left events in the set, which the set's descriptor would not
    // report again: they are taken on the next turn.
    if (count == kEventBatch)
        boost::asio::post(get_io_context(), [this] { dispatch(); });
    else if (!watched.empty() && !armed)
        arm();
}

void SocketPoller::shutdown()
{
    boost::system::error_code ignored;
    pollWatch.close(ignored);
    pollDescriptor = -1;
    // Connections let go here may forget themselves on the way out: the map is empty by then.
    const auto released = std::exchange(watched, {});
    ready.clear();
}
