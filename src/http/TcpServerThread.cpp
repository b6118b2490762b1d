#include "http/TcpServerThread.h"

#include "http/HttpConnection.h"
#include "http/HttpLog.h"
#include "http/SentByteCounter.h"
#include "http/TcpServer.h"
#include "http/TorrentMap.h"

#include <boost/asio/io_context.hpp>

TcpServerThread::TcpServerThread(TorrentMap &torrents, SentByteCounter &sent)
    : torrents(torrents), sent(sent), idleTimeout(HttpConnection::defaultIdleTimeout)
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

void TcpServerThread::start(const std::string &port, const std::string &address)
{
    stop();
    portText = port;
    addressText = address;
    failed = false;
    ioService = std::make_unique<boost::asio::io_context>(1);
    // The worker gets its own copies, so that setters called meanwhile touch nothing it uses.
    thread =
        std::thread([this, mapper = portMapper, timeout = idleTimeout, limits = connectionLimits,
                     port, address] { run(mapper, timeout, limits, port, address); });
}

int TcpServerThread::openConnections() const
{
    return HttpConnection::clientCount();
}

void TcpServerThread::stop()
{
    if (!ioService)
        return;
    ioService->stop();
    if (thread.joinable())
        thread.join();
    // Destroying the loop destroys its pending handlers and with them the remaining
    // connections, which closes their sockets and files.
    ioService.reset();
    boundPort = 0;
}

void TcpServerThread::run(const PortMapper &mapper, std::chrono::milliseconds timeout,
                          const ConnectionLimits &limits, const std::string &port,
                          const std::string &address)
{
    auto prototype = std::make_shared<HttpConnection>(*ioService, torrents, sent, timeout,
                                                      limits.requestTimeout);
    auto server = std::make_shared<TcpServer>(*ioService, prototype, mapper, limits);
    if (server->listen(address, port)) {
        boundPort = server->localPort();
        server->startAccept();
        running = true;
        ioService->run();
        server->stop();
    } else {
        failed = true;
    }
    running = false;
    qInfo() << "Http server closing...";
}

void TcpServerThread::publishTorrent(const QString &number, const QString &torrent,
                                     const QString &pathName)
{
    torrents.add(number, torrent, pathName);
}

quint64 TcpServerThread::sentBytes() const
{
    return sent.value();
}

void TcpServerThread::setPortMapper(PortMapper mapper)
{
    portMapper = std::move(mapper);
}

void TcpServerThread::setIdleTimeout(std::chrono::milliseconds timeout)
{
    idleTimeout = timeout;
}

void TcpServerThread::setConnectionLimits(const ConnectionLimits &limits)
{
    connectionLimits = limits;
}
