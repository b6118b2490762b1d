#pragma once

#include "common/FileVersion.h"
#include "http/ConnectionLimits.h"
#include "http/PortMapper.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace boost::asio {
class io_context;
}

class SentByteCounter;
class ServiceHealth;
struct HttpServingRules;
class TorrentMap;

// The HTTP source server as the services drive it: starts and stops the server's worker
// threads (each an I/O loop running its share of the connections, with their timers and
// responders; the first also accepts every client), registers published torrents and
// reports whether the server runs and how many body bytes it sent. The starts, stops,
// registrations and settings are called on the services' thread; what it reports may be
// read on any thread.
//
// The torrent map and the byte counter are its owner's: they outlive the server, keep their
// contents over every stop and start, and may be shared by several servers.
class TcpServerThread
{
public:
    TcpServerThread(TorrentMap &torrents, SentByteCounter &sent);
    TcpServerThread(const TcpServerThread &) = delete;
    TcpServerThread &operator=(const TcpServerThread &) = delete;
    ~TcpServerThread();

    // Stops a running server first, then listens on port (decimal text; 0 or a text that is
    // not a number lets the system choose) on new worker threads. Returns at once: the
    // result shows in isRunning() or listenFailed() shortly after.
    void start(const std::string &port);
    // Stops the I/O loops, removes the port mapping and waits for the workers to end. Open
    // connections are dropped. Harmless when nothing runs.
    void stop();

    // The port text of the last start.
    std::string port() const { return portText; }
    // True from a successful listen until the worker's loop returns.
    bool isRunning() const { return running.load(); }
    // True when the last start could not listen (the port is taken, say).
    bool listenFailed() const { return failed.load(); }
    // The port actually bound by the running server; 0 when not running.
    quint16 listeningPort() const { return boundPort.load(); }
    // The address the running server is bound to ("0.0.0.0", or "127.0.0.1" on loopback);
    // empty when not running.
    std::string listeningAddress() const;

    // Makes the torrent known to the server, whether it runs or not: registrations are
    // kept in the torrent map, for as long as it lives. The movie at pathName is served
    // while it lies below root and is the file of version `hashed` (see TorrentMap::add).
    void publishTorrent(const QString &number, const QString &torrent, const QString &pathName,
                        const QString &root, const FileVersion &hashed);

    // Body bytes of content responses counted by the byte counter (over every start).
    quint64 sentBytes() const;
    // Client connections open right now, whether waiting for a request or being answered.
    int openConnections() const;

    // Router port mapping for the next start; none when unset or on loopback.
    void setPortMapper(PortMapper mapper);
    // How long a client may neither send nor take data before it is dropped, for the next
    // start (10 s by default).
    void setIdleTimeout(std::chrono::milliseconds timeout);
    // The request time, the send timeout and the connection ceilings, for the next start.
    void setConnectionLimits(const ConnectionLimits &limits);
    // The health the server reports and that a shutdown drains, shared with its owner; by
    // default one of its own that is always ready.
    void setHealth(std::shared_ptr<ServiceHealth> health);
    ServiceHealth &health() const { return *servingHealth; }
    // The origins whose web pages may read the answers ("*" for any; none by default), for
    // the next start. Returns the entries left out because they are no origin.
    QStringList setCorsOrigins(const QStringList &origins);

    // How many I/O loops share the clients from the next start on (at least one); by
    // default one for every two cores, at most four.
    void setLoopCount(int count);
    static int defaultLoopCount();

private:
    void run(const PortMapper &mapper, std::chrono::milliseconds timeout,
             const ConnectionLimits &limits, std::shared_ptr<const HttpServingRules> rules,
             const std::string &port);

    TorrentMap &torrents;
    SentByteCounter &sent;
    // The loops of the running server; the first accepts the clients.
    std::vector<std::unique_ptr<boost::asio::io_context>> loops;
    std::thread thread;
    std::string portText;
    // Written by the worker once it listens; read from any thread.
    mutable std::mutex boundAddressLock;
    std::string boundAddress;
    std::atomic<bool> running{false};
    std::atomic<bool> failed{false};
    std::atomic<quint16> boundPort{0};
    PortMapper portMapper;
    std::chrono::milliseconds idleTimeout;
    ConnectionLimits connectionLimits;
    std::shared_ptr<ServiceHealth> servingHealth;
    QStringList corsOrigins;
    int loopCount;
    // The services' thread, where every call but those said to be safe elsewhere comes from.
    QThread *const servicesThread = QThread::currentThread();
};
