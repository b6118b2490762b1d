#include "http/TcpServer.h"

#include "common/AppPaths.h"
#include "common/OpenFileLimit.h"
#include "http/HttpLog.h"
#include "http/TcpConnectionBase.h"

#include <QStringList>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// While the process has no file descriptor left and no waiting connection can be closed
// for one, the pending connection stays in the backlog and every accept fails at once;
// waiting a little instead of retrying at full speed leaves the CPU to the connections that
// will free descriptors.
constexpr std::chrono::milliseconds acceptBackoff{100};

// Clients taken from the backlog in one go before timers and answers get their turn.
constexpr int acceptBatch = 32;

// Tells a shortage in the process or the system, which the next accept would meet again, from an
// error that concerns a single client. The codes are errno values, so they mean something in the
// system category only.
bool lacksDescriptors(const boost::system::error_code &ec)
{
    if (ec.category() != boost::system::system_category())
        return false;
    const int code = ec.value();
    return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

// An empty list reads "-1", like an entry that was not mapped.
QString indexText(const std::vector<int> &indices)
{
    QStringList parts;
    for (int index : indices)
        parts.append(QString::number(index));
    return parts.isEmpty() ? QStringLiteral("-1") : parts.join(QLatin1Char(','));
}

} // namespace

TcpServer::TcpServer(boost::asio::io_context &ioContext,
                     std::vector<std::shared_ptr<TcpConnectionBase>> prototypes,
                     PortMapper portMapper, ConnectionLimits limits)
    : loop(ioContext), acceptor(ioContext), portMapper(std::move(portMapper)), limits(limits),
      maxConnections(limits.resolvedMaxConnections(openFileLimit())),
      shortageCeiling(maxConnections),
      refusals(ioContext,
               [this](RefusalLog::Reason reason, quint64 count) { writeRefusals(reason, count); }),
      registry(std::make_shared<ConnectionRegistry>(refusals))
{
    for (auto &prototype : prototypes)
        takers.push_back(std::make_unique<LoopAcceptor>(std::move(prototype)));
}

TcpServer::LoopAcceptor::LoopAcceptor(std::shared_ptr<TcpConnectionBase> prototype)
    : prototype(std::move(prototype)), socket(this->prototype->ioContext()),
      backoffTimer(this->prototype->ioContext())
{
}

TcpServer::~TcpServer() = default;

// Always returns false, so that listen can report, close and leave in one statement. The close has
// its own error code because ec belongs to the caller.
bool TcpServer::fail(const char *step, const boost::system::error_code &ec)
{
    qWarning().noquote() << "Http server" << step
                         << "failed:" << QString::fromStdString(ec.message());
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return false;
}

bool TcpServer::listen(const std::string &port)
{
    namespace ip = boost::asio::ip;
    // Read like atoi (a text that is not a number gives 0) and cut to 16 bits.
    const auto portNumber = static_cast<quint16>(std::strtol(port.c_str(), nullptr, 10));
    const ip::tcp::endpoint endpoint(loopbackOnly() ? ip::address(ip::address_v4::loopback())
                                                    : ip::address(ip::address_v4::any()),
                                     portNumber);

    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (ec)
        return fail("open", ec);
    acceptor.set_option(ip::tcp::acceptor::reuse_address(true), ec);
    if (ec)
        return fail("set_option", ec);
    acceptor.bind(endpoint, ec);
    if (ec)
        return fail("bind", ec);
    acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
    if (ec)
        return fail("listen", ec);
    // Clients are taken until none is left waiting, which needs an accept that returns.
    acceptor.non_blocking(true, ec);
    if (ec)
        return fail("set_option", ec);
    // Each loop watches the socket through a descriptor of its own, so that closing one
    // never pulls the socket from under another loop's watch.
    for (const auto &taker : takers) {
        const int copy = ::fcntl(acceptor.native_handle(), F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return fail("dup", boost::system::error_code(errno, boost::system::system_category()));
        taker->socket.assign(endpoint.protocol(), copy, ec);
        if (ec) {
            ::close(copy);
            return fail("assign", ec);
        }
    }

    qInfo().noquote() << "Http server listening on" << QString::fromStdString(localAddress())
                      << localPort();
    qInfo().noquote() << QStringLiteral("Http server takes %1 connections at most, %2 from one "
                                        "address; a request must be complete within %3 s, and "
                                        "an answer is closed once its client takes nothing for "
                                        "%4 s")
                             .arg(maxConnections)
                             .arg(limits.maxConnectionsPerAddress)
                             .arg(double(limits.requestTimeout.count()) / 1000)
                             .arg(double(limits.sendTimeout.count()) / 1000);
    if (!loopbackOnly() && portMapper.isSet()) {
        const std::vector<int> added = portMapper.addPortMapping(localPort());
        qInfo().noquote() << "Add mapping index:" << indexText(added);
        // A negative index means the mapper did not map anything: nothing to remove later.
        for (int index : added) {
            if (index >= 0)
                mappingIndex.push_back(index);
        }
    }
    return acceptor.is_open();
}

quint16 TcpServer::localPort() const
{
    // Without an open socket the query fails, and the port is 0.
    boost::system::error_code ec;
    const auto endpoint = acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

std::string TcpServer::localAddress() const
{
    boost::system::error_code ec;
    const auto endpoint = acceptor.local_endpoint(ec);
    return ec ? std::string() : endpoint.address().to_string();
}

void TcpServer::startAccept()
{
    for (const auto &taker : takers)
        boost::asio::post(taker->socket.get_executor(),
                          [this, &taker = *taker] { startAccept(taker); });
}

void TcpServer::startAccept(LoopAcceptor &taker)
{
    taker.socket.async_wait(boost::asio::ip::tcp::acceptor::wait_read,
                            [this, &taker](const boost::system::error_code &ec) {
                                if (!ec && taker.socket.is_open())
                                    acceptWaiting(taker);
                            });
}

void TcpServer::acceptWaiting(LoopAcceptor &taker)
{
    // With several loops, each takes a few at a time, so that the clients of a burst are
    // shared among the loops awake for them rather than all landing on the first.
    const int batch = takers.size() > 1 ? acceptBatch / 8 : acceptBatch;
    for (int taken = 0; taken < batch; ++taken) {
        // The accept gives the client's address and a socket already in non-blocking mode,
        // which spares asking the system for either once per connection.
        boost::asio::ip::tcp::endpoint peer;
        socklen_t length = socklen_t(peer.capacity());
        const int descriptor = ::accept4(taker.socket.native_handle(), peer.data(), &length,
                                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK)
                break;
            const boost::system::error_code ec(error, boost::system::system_category());
            if (lacksDescriptors(ec)) {
                const AfterShortage next = freeDescriptors(taker, ec);
                if (next == AfterShortage::BackOff)
                    backOff(taker);
                if (next != AfterShortage::GoOn)
                    return;
            }
            // A client that left before it was taken (or a signal): on to the next.
            continue;
        }
        peer.resize(length);
        const std::shared_ptr<TcpConnectionBase> connection = taker.prototype->clone();
        connection->adopt(descriptor);
        admit(connection, peer.address());
    }
    startAccept(taker);
}

void TcpServer::backOff(LoopAcceptor &taker)
{
    taker.backoffTimer.expires_after(acceptBackoff);
    taker.backoffTimer.async_wait([this, &taker](const boost::system::error_code &waitError) {
        if (!waitError && taker.socket.is_open())
            startAccept(taker);
    });
}

void TcpServer::admit(const std::shared_ptr<TcpConnectionBase> &connection,
                      const ConnectionRegistry::Address &address)
{
    std::unique_lock<std::mutex> lock(admission);
    if (registry->countFrom(address) >= limits.maxConnectionsPerAddress) {
        {
            const std::lock_guard<std::mutex> last(lastRefusalMutex);
            lastRefusedAddress = address;
        }
        refusals.add(RefusalLog::AddressLimit);
        connection->close();
        return;
    }
    const int ceiling = connectionCeiling();
    if (registry->openCount() >= ceiling) {
        countRoomMade(registry->makeRoom(registry->openCount() - ceiling + 1,
                                         ConnectionRegistry::Clock::duration::zero()));
        if (registry->openCount() >= ceiling) {
            refusals.add(RefusalLog::ServerFull);
            connection->close();
            return;
        }
    }
    registry->add(*connection, address);
    lock.unlock();
    // Taken by the loop the connection lives on.
    connection->connected();
}

TcpServer::AfterShortage TcpServer::freeDescriptors(LoopAcceptor &taker,
                                                    const boost::system::error_code &ec)
{
    const std::lock_guard<std::mutex> lock(admission);
    {
        const std::lock_guard<std::mutex> last(lastRefusalMutex);
        lastAcceptError = QString::fromStdString(ec.message());
    }
    refusals.add(RefusalLog::OutOfDescriptors);
    // Connections of other loops free their descriptors only once their loop has closed
    // them; accepting before that would fail again and close yet more of them.
    const ConnectionRegistry::Closed closed =
        registry->makeRoom(descriptorReserve, ConnectionLimits::shortageStall, [this, &taker] {
            boost::asio::post(taker.socket.get_executor(), [this, &taker] {
                if (taker.socket.is_open())
                    startAccept(taker);
            });
        });
    countRoomMade(closed);
    // The connections left are what the process can afford now. Below a few, the shortage
    // is someone else's doing, and the ceiling would only turn players away.
    shortageCeiling = std::max(descriptorReserve, registry->openCount());
    lastShortage = Clock::now();
    if (closed.elsewhere)
        return AfterShortage::AwaitCloses;
    return closed.count > 0 ? AfterShortage::GoOn : AfterShortage::BackOff;
}

void TcpServer::countRoomMade(const ConnectionRegistry::Closed &closed)
{
    if (closed.count > closed.stalled)
        refusals.add(RefusalLog::MadeRoom, quint64(closed.count - closed.stalled));
    if (closed.stalled > 0)
        refusals.add(RefusalLog::Reclaimed, quint64(closed.stalled));
}

// After a shortage the ceiling rises by descriptorReserve at most once per interval, and only when
// a client asks for admission: after ten quiet seconds the next client raises it by one step, not
// ten. lastShortage then holds the time of that step, so the next one waits a full interval.
int TcpServer::connectionCeiling()
{
    if (shortageCeiling < maxConnections) {
        const Clock::time_point now = Clock::now();
        if (now - lastShortage >= RefusalLog::interval) {
            shortageCeiling = std::min(maxConnections, shortageCeiling + descriptorReserve);
            lastShortage = now;
        }
    }
    return shortageCeiling;
}

void TcpServer::writeRefusals(RefusalLog::Reason reason, quint64 count) const
{
    const std::lock_guard<std::mutex> last(lastRefusalMutex);
    switch (reason) {
    case RefusalLog::OutOfDescriptors:
        qWarning().noquote() << "Http server cannot accept:" << lastAcceptError
                             << QStringLiteral("(failed accepts: %1)").arg(count);
        break;
    case RefusalLog::AddressLimit:
        qWarning().noquote() << QStringLiteral("Http server refused connections from an address "
                                               "that already had %1 open: %2 (last %3)")
                                    .arg(limits.maxConnectionsPerAddress)
                                    .arg(count)
                                    .arg(QString::fromStdString(lastRefusedAddress.to_string()));
        break;
    case RefusalLog::ServerFull:
        qWarning().noquote() << QStringLiteral("Http server refused connections while all of its "
                                               "%1 connections were being answered: %2")
                                    .arg(registry->openCount())
                                    .arg(count);
        break;
    case RefusalLog::MadeRoom:
        qWarning().noquote() << QStringLiteral("Http server closed connections still waiting for "
                                               "their request, to make room for new clients: %1")
                                    .arg(count);
        break;
    case RefusalLog::Reclaimed:
        qWarning().noquote() << QStringLiteral("Http server closed the answers that had waited "
                                               "longest for their clients to take bytes, to make "
                                               "room for new clients: %1")
                                    .arg(count);
        break;
    case RefusalLog::SendTimeout:
        qInfo().noquote() << QStringLiteral("Http server closed answers whose clients took nothing "
                                            "of them for %1 s: %2")
                                 .arg(double(limits.sendTimeout.count()) / 1000)
                                 .arg(count);
        break;
    case RefusalLog::RequestTimeout:
        qInfo().noquote() << QStringLiteral("Http server closed connections whose request was "
                                            "not complete within %1 s: %2")
                                 .arg(double(limits.requestTimeout.count()) / 1000)
                                 .arg(count);
        break;
    }
}

void TcpServer::stop()
{
    if (!mappingIndex.empty()) {
        portMapper.deletePortMapping(mappingIndex);
        qInfo().noquote() << "Delete mapping index:" << indexText(mappingIndex);
    }
    boost::system::error_code ignored;
    for (const auto &taker : takers) {
        taker->backoffTimer.cancel();
        taker->socket.close(ignored);
    }
    acceptor.close(ignored);
    refusals.flush();
}
