#include "http/TcpServer.h"

#include "common/AppPaths.h"
#include "http/HttpLog.h"
#include "http/TcpConnectionBase.h"

#include <QStringList>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace {

// While the process has no file descriptor left, the pending connection stays in the
// backlog and every accept fails at once; waiting a little instead of retrying at full
// speed leaves the CPU to the connections that will free descriptors.
constexpr std::chrono::milliseconds acceptBackoff{100};

bool outOfDescriptors(const boost::system::error_code &ec)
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
                     std::shared_ptr<TcpConnectionBase> prototype, PortMapper portMapper)
    : acceptor(ioContext), prototype(std::move(prototype)), portMapper(std::move(portMapper)),
      backoffTimer(ioContext)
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

bool TcpServer::listen(const std::string & /*address*/, const std::string &port)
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

    qInfo().noquote() << "Http server listening on"
                      << QString::fromStdString(acceptor.local_endpoint(ec).address().to_string())
                      << localPort();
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

void TcpServer::startAccept()
{
    std::shared_ptr<TcpConnectionBase> connection = prototype->clone();
    acceptor.async_accept(connection->socket(),
                          [this, connection](const boost::system::error_code &ec) {
                              acceptCompleted(connection, ec);
                          });
}

void TcpServer::acceptCompleted(const std::shared_ptr<TcpConnectionBase> &connection,
                                const boost::system::error_code &ec)
{
    if (!acceptor.is_open())
        return;
    if (!ec) {
        connection->connected();
    } else {
        boost::system::error_code ignored;
        connection->socket().close(ignored);
        if (outOfDescriptors(ec)) {
            qWarning().noquote() << "Http server cannot accept:"
                                 << QString::fromStdString(ec.message());
            backoffTimer.expires_after(acceptBackoff);
            backoffTimer.async_wait([this](const boost::system::error_code &waitError) {
                if (!waitError && acceptor.is_open())
                    startAccept();
            });
            return;
        }
    }
    startAccept();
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
}
