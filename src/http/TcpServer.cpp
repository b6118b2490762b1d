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
#include <sys/socket.h>

namespace {

// While the process has no file descriptor left and no waiting connection can be closed
// for one, the pending connection stays in the backlog and every accept fails at once;
// waiting a little instead of retrying at full speed leaves the CPU to the connections that
// will free descriptors.
constexpr std::chrono::milliseconds acceptBackoff{100};

// Clients taken from the backlog in one go before timers and answers get their turn.
constexpr int acceptBatch = 32;

bool lacksDescriptors(const boost::system::error_code &ec)
{
    if (ec.category() != boost::system::system_category())
        return false;
    const int code = ec.value();
    return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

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
    : loop(ioContext), acceptor(ioContext), prototypes(std::move(prototypes)),
      portMapper(std::move(portMapper)), backoffTimer(ioContext), limits(limits),
      maxConnections(limits.resolvedMaxConnections(openFileLimit())),
      shortageCeiling(maxConnections),
      refusals(ioContext,
               [this](RefusalLog::Reason reason, quint64 count) { writeRefusals(reason, count); }),
      registry(std::make_shared<ConnectionRegistry>(refusals))
{
}

TcpServer::~TcpServer() = default;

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
    acceptor.async_wait(boost::asio::ip::tcp::acceptor::wait_read,
                        [this](const boost::system::error_code &ec) {
                            if (!ec && acceptor.is_open())
                                acceptWaiting();
                        });
}

void TcpServer::acceptWaiting()
{
    for (int taken = 0; taken < acceptBatch; ++taken) {
        // The accept gives the client's address and a socket already in non-blocking mode,
        // which spares asking the system for either once per connection.
        boost::asio::ip::tcp::endpoint peer;
        socklen_t length = socklen_t(peer.capacity());
        const int descriptor =
            ::accept4(acceptor.native_handle(), peer.data(), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK)
                break;
            const boost::system::error_code ec(error, boost::system::system_category());
            if (lacksDescriptors(ec)) {
                const AfterShortage next = freeDescriptors(ec);
                if (next == AfterShortage::BackOff)
                    backOff();
                if (next != AfterShortage::GoOn)
                    return;
            }
            // A client that left before it was taken (or a signal): on to the next.
            continue;
        }
        peer.resize(length);
        const std::shared_ptr<TcpConnectionBase> connection = prototypes[nextPrototype]->clone();
        nextPrototype = (nextPrototype + 1) % prototypes.size();
        connection->adopt(descriptor);
        admit(connection, peer.address());
    }
    startAccept();
}

void TcpServer::backOff()
{
    backoffTimer.expires_after(acceptBackoff);
    backoffTimer.async_wait([this](const boost::system::error_code &waitError) {
        if (!waitError && acceptor.is_open())
            startAccept();
    });
}

void TcpServer::admit(const std::shared_ptr<TcpConnectionBase> &connection,
                      const ConnectionRegistry::Address &address)
{
    if (registry->countFrom(address) >= limits.maxConnectionsPerAddress) {
        lastRefusedAddress = address;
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
    if (&connection->ioContext() == &loop)
        connection->connected();
    else
        boost::asio::post(connection->ioContext(), [connection] { connection->connected(); });
}

TcpServer::AfterShortage TcpServer::freeDescriptors(const boost::system::error_code &ec)
{
    lastAcceptError = QString::fromStdString(ec.message());
    refusals.add(RefusalLog::OutOfDescriptors);
    // Connections of other loops free their descriptors only once their loop has closed
    // them; accepting before that would fail again and close yet more of them.
    const ConnectionRegistry::Closed closed =
        registry->makeRoom(descriptorReserve, ConnectionLimits::shortageStall, [this] {
            boost::asio::post(loop, [this] {
                if (acceptor.is_open())
                    startAccept();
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
    backoffTimer.cancel();
    acceptor.close(ignored);
    refusals.flush();
}
