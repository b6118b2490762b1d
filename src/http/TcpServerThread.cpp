#include "http/TcpServerThread.h"

#include "http/HttpConnection.h"
#include "http/HttpLog.h"
#include "http/HttpServingRules.h"
#include "http/SentByteCounter.h"
#include "http/TcpServer.h"
#include "http/TorrentMap.h"

#include <QThread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>

TcpServerThread::TcpServerThread(TorrentMap &torrents, SentByteCounter &sent)
    : torrents(torrents), sent(sent), idleTimeout(HttpConnection::defaultIdleTimeout),
      servingHealth(std::make_shared<ServiceHealth>()), loopCount(defaultLoopCount())
{
    qCDebug(lcHttp) << "TcpServerThread created";
}

TcpServerThread::~TcpServerThread()
{
    qCDebug(lcHttp) << "TcpServerThread destroyed";
    // Also joins a worker that ended on its own after a failed listen, so that no thread
    // outlives the object it belongs to.
    stop();
}

void TcpServerThread::start(const std::string &port)
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    stop();
    portText = port;
    failed = false;
    for (int i = 0; i < loopCount; ++i)
        loops.push_back(std::make_unique<boost::asio::io_context>(1));
    // The worker gets its own copies, so that setters called meanwhile touch nothing it uses.
    auto rules = std::make_shared<HttpServingRules>();
    rules->health = servingHealth;
    rules->cors = CorsPolicy(corsOrigins);
    thread =
        std::thread([this, mapper = portMapper, timeout = idleTimeout, limits = connectionLimits,
                     rules = std::shared_ptr<const HttpServingRules>(std::move(rules)),
                     port] { run(mapper, timeout, limits, rules, port); });
}

int TcpServerThread::openConnections() const
{
    return HttpConnection::clientCount();
}

void TcpServerThread::stop()
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    if (loops.empty())
        return;
    for (const auto &loop : loops)
        loop->stop();
    if (thread.joinable())
        thread.join();
    // Destroying the loops destroys their pending handlers and with them the remaining
    // connections, which closes their sockets and files.
    loops.clear();
    boundPort = 0;
    const std::lock_guard<std::mutex> guard(boundAddressLock);
    boundAddress.clear();
}

std::string TcpServerThread::listeningAddress() const
{
    const std::lock_guard<std::mutex> guard(boundAddressLock);
    return boundAddress;
}

void TcpServerThread::run(const PortMapper &mapper, std::chrono::milliseconds timeout,
                          const ConnectionLimits &limits,
                          std::shared_ptr<const HttpServingRules> rules, const std::string &port)
{
    // One prototype per loop: each loop's connections share that loop's open files.
    std::vector<std::shared_ptr<TcpConnectionBase>> prototypes;
    for (const auto &loop : loops) {
        auto prototype = std::make_shared<HttpConnection>(*loop, torrents, sent, timeout, limits);
        prototype->setServingRules(rules);
        prototypes.push_back(std::move(prototype));
    }
    auto server = std::make_shared<TcpServer>(*loops.front(), prototypes, mapper, limits);
    if (server->listen(port)) {
        boundPort = server->localPort();
        {
            const std::lock_guard<std::mutex> guard(boundAddressLock);
            boundAddress = server->localAddress();
        }
        server->startAccept();
        running = true;
        std::vector<std::thread> others;
        for (std::size_t i = 1; i < loops.size(); ++i) {
            others.emplace_back([loop = loops[i].get()] {
                // Runs until stopped, with or without clients.
                const auto work = boost::asio::make_work_guard(*loop);
                loop->run();
            });
        }
        loops.front()->run();
        // The others' connections may still report to the server's books until they stop.
        for (std::thread &other : others)
            other.join();
        server->stop();
    } else {
        failed = true;
    }
    running = false;
    qInfo() << "Http server closing...";
}

void TcpServerThread::publishTorrent(const QString &number, const QString &torrent,
                                     const QString &pathName, const QString &root,
                                     const FileVersion &hashed)
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    torrents.add(number, torrent, pathName, root, hashed);
}

quint64 TcpServerThread::sentBytes() const
{
    return sent.value();
}

void TcpServerThread::setPortMapper(PortMapper mapper)
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    portMapper = std::move(mapper);
}

void TcpServerThread::setIdleTimeout(std::chrono::milliseconds timeout)
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    idleTimeout = timeout;
}

void TcpServerThread::setConnectionLimits(const ConnectionLimits &limits)
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    connectionLimits = limits;
}

void TcpServerThread::setHealth(std::shared_ptr<ServiceHealth> health)
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    servingHealth = std::move(health);
}

QStringList TcpServerThread::setCorsOrigins(const QStringList &origins)
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    corsOrigins = origins;
    return CorsPolicy(origins).rejected();
}

void TcpServerThread::setLoopCount(int count)
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    loopCount = std::max(1, count);
}

int TcpServerThread::defaultLoopCount()
{
    // A short request costs the server mostly the kernel's work for its connection; on a
    // machine with cores to spare, several loops take the clients in parallel, while half
    // the cores stay for the session, the window and the hashing.
    return std::clamp(QThread::idealThreadCount() / 2, 1, 4);
}
