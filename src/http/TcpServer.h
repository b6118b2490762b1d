#pragma once

#include "http/ConnectionLimits.h"
#include "http/ConnectionRegistry.h"
#include "http/PortMapper.h"
#include "http/RefusalLog.h"

#include <QString>
#include <QtGlobal>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TcpConnectionBase;

// The listening socket of the HTTP server: binds the port, has it mapped on the router
// while it listens, and accepts clients forever. Each prototype belongs to an I/O loop of
// its own, and that loop takes clients from the listening socket itself whenever it has
// time for them, giving each a fresh connection cloned from its prototype that lives on the
// loop. A client thus costs no hand-over between threads, and a loop busy with long answers
// leaves the newcomers to the others. The books and the port mapping belong to the thread
// of the I/O context the server is given; admissions from every loop are serialised.
//
// It also keeps any one client, or a crowd of clients that never finish their requests,
// from locking the others out: a client address gets a limited number of connections, and
// when the connections reach their ceiling, or the process runs out of descriptors, those
// that have waited longest for their request are closed to make room for the newcomer,
// then the answers that have waited longest for their client to take bytes. An answer that
// is being written when the newcomer comes is never closed for it.
class TcpServer
{
public:
    // At least one prototype.
    TcpServer(boost::asio::io_context &ioContext,
              std::vector<std::shared_ptr<TcpConnectionBase>> prototypes,
              PortMapper portMapper = PortMapper(), ConnectionLimits limits = ConnectionLimits());
    TcpServer(const TcpServer &) = delete;
    TcpServer &operator=(const TcpServer &) = delete;
    ~TcpServer();

    // Binds port (decimal text, as atoi reads it, truncated to 16 bits; 0 lets the system
    // choose) on every IPv4 address, or on 127.0.0.1 when the network is restricted to
    // loopback. Returns whether the server listens.
    bool listen(const std::string &port);

    // The port actually bound; 0 before a successful listen.
    quint16 localPort() const;
    // The address actually bound ("0.0.0.0", "127.0.0.1"); empty before a successful listen.
    std::string localAddress() const;

    void startAccept();

    // Removes the port mapping and closes the acceptor.
    void stop();

    // Descriptors kept free when accepting fails for want of them: as many waiting
    // connections are closed, and the connections are held below the number open at that
    // moment, so that the new client, the movie file it asks for and the rest of the
    // program find descriptors.
    static constexpr int descriptorReserve = 32;

private:
    using Clock = std::chrono::steady_clock;

    // One loop's share of the listening socket: its own descriptor for the socket, watched
    // by that loop, and the prototype of the loop's connections.
    struct LoopAcceptor
    {
        LoopAcceptor(std::shared_ptr<TcpConnectionBase> prototype);
        std::shared_ptr<TcpConnectionBase> prototype;
        boost::asio::ip::tcp::acceptor socket;
        // Waits before accepting again when the process ran out of file descriptors.
        boost::asio::steady_timer backoffTimer;
    };

    void startAccept(LoopAcceptor &taker);
    // Takes the clients waiting in the backlog, a batch at a time, then waits for more.
    void acceptWaiting(LoopAcceptor &taker);
    // Waits before accepting again while no descriptor can be had.
    void backOff(LoopAcceptor &taker);
    void admit(const std::shared_ptr<TcpConnectionBase> &connection,
               const ConnectionRegistry::Address &address);
    enum class AfterShortage { GoOn, BackOff, AwaitCloses };
    // After an accept failed for want of descriptors: closes waiting connections for some
    // and lowers the ceiling. Says whether accepting may go on at once, should wait a
    // moment, or waits until the connections on other loops have closed and freed theirs.
    AfterShortage freeDescriptors(LoopAcceptor &taker, const boost::system::error_code &ec);
    void countRoomMade(const ConnectionRegistry::Closed &closed);
    int connectionCeiling();
    void writeRefusals(RefusalLog::Reason reason, quint64 count) const;
    bool fail(const char *step, const boost::system::error_code &ec);

    boost::asio::io_context &loop;
    boost::asio::ip::tcp::acceptor acceptor;
    std::vector<std::unique_ptr<LoopAcceptor>> takers;
    PortMapper portMapper;
    std::vector<int> mappingIndex;
    ConnectionLimits limits;
    // Held while a connection is admitted or a shortage handled, by whichever loop took it:
    // the limits hold for the clients of every loop together.
    std::mutex admission;
    const int maxConnections;
    // The ceiling learnt from running out of descriptors; it creeps back up towards
    // maxConnections by descriptorReserve each second without a shortage.
    int shortageCeiling;
    Clock::time_point lastShortage;
    // What the refusal log reports, written by any loop.
    mutable std::mutex lastRefusalMutex;
    QString lastAcceptError;
    ConnectionRegistry::Address lastRefusedAddress;
    // Declared before the registry, which reports to it, so that it outlives it.
    RefusalLog refusals;
    std::shared_ptr<ConnectionRegistry> registry;
};
