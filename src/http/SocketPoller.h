#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <memory>
#include <unordered_map>
#include <vector>

class TcpConnectionBase;

// Tells connections of one I/O context when their sockets may be ready, through an epoll set
// of its own that the I/O context watches as a single descriptor. A socket is added once,
// edge-triggered, the first time its connection has to wait, is changed only when the
// connection turns from reading to writing, and leaves the set when it closes. Handing each
// wait to the I/O context instead would cost a mode change, an addition, a modification per
// wait and a removal per socket: most of the system calls of a short request whose bytes
// arrive just after the connection is accepted.
//
// The poller holds a watched connection until the connection forgets itself, the way a
// pending wait would. Everything runs on the thread of the I/O context.
class SocketPoller : public boost::asio::io_context::service
{
public:
    static boost::asio::io_context::id id;

    explicit SocketPoller(boost::asio::io_context &context);
    ~SocketPoller() override;

    // The poller of the I/O context, made on first use.
    static SocketPoller &of(boost::asio::io_context &context);

    // Watches the socket until forget: the connection's socketReady is called whenever the
    // socket may have become readable (writable, with forWriting) or failed. A socket that
    // is watched already is only switched to the given direction. False when the system
    // refuses.
    bool watch(int descriptor, bool forWriting, std::shared_ptr<TcpConnectionBase> connection);
    // Stops watching the socket, before it is closed. The connection is let go once the
    // current handler has returned, so it may call this on itself.
    void forget(int descriptor);

private:
    void shutdown() override;
    void arm();
    void dispatch();

    int pollDescriptor = -1;
    boost::asio::posix::stream_descriptor pollWatch;
    std::unordered_map<int, std::shared_ptr<TcpConnectionBase>> watched;
    std::vector<std::shared_ptr<TcpConnectionBase>> ready;
    bool armed = false;
};
