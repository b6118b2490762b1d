#pragma once

#include "http/PortMapper.h"

#include <QtGlobal>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <string>
#include <vector>

class TcpConnectionBase;

// The listening socket of the HTTP server: binds the port, has it mapped on the router
// while it listens, and accepts clients forever, giving each a fresh connection cloned
// from the prototype. Used on the server's worker thread only.
class TcpServer
{
public:
    TcpServer(boost::asio::io_context &ioContext, std::shared_ptr<TcpConnectionBase> prototype,
              PortMapper portMapper = PortMapper());
    TcpServer(const TcpServer &) = delete;
    TcpServer &operator=(const TcpServer &) = delete;
    ~TcpServer();

    // Binds port (decimal text, as atoi reads it, truncated to 16 bits; 0 lets the system
    // choose) on every IPv4 address, or on 127.0.0.1 when the network is restricted to
    // loopback. address takes no part in the binding. Returns whether the server listens.
    bool listen(const std::string &address, const std::string &port);

    // The port actually bound; 0 before a successful listen.
    quint16 localPort() const;

    void startAccept();

    // Removes the port mapping and closes the acceptor.
    void stop();

private:
    void acceptCompleted(const std::shared_ptr<TcpConnectionBase> &connection,
                         const boost::system::error_code &ec);
    bool fail(const char *step, const boost::system::error_code &ec);

    boost::asio::ip::tcp::acceptor acceptor;
    std::shared_ptr<TcpConnectionBase> prototype;
    PortMapper portMapper;
    std::vector<int> mappingIndex;
    // Waits before accepting again when the process ran out of file descriptors.
    boost::asio::steady_timer backoffTimer;
};
