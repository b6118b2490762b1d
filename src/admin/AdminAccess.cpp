/*
 * Decides whether a request to the admin listener is let in. The constructor builds the list of
 * accepted host names once, and the checks afterwards only read it. A request passes the host
 * test, then the token test, then, if its method changes state, the origin test; the first failure
 * gives the verdict.
 */
#include "admin/AdminAccess.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QUrl>

namespace {

bool changesState(const QByteArray &method)
{
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// Host field "name", "name:port", "[v6]" or "[v6]:port", split; false when malformed.
bool splitHost(const QByteArray &field, QString *name, int *port)
{
    // QUrl does the splitting: "box.lan:3201" gives box.lan and 3201, "[::1]" gives ::1 and port
    // -1. A field such as "a/b" yields the path "/b/" and is refused below.
    const QUrl url(QStringLiteral("http://") + QString::fromLatin1(field) + QLatin1Char('/'),
                   QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() ||
        url.path() != QLatin1String("/"))
        return false;
    *name = url.host().toLower();
    *port = url.port(-1);
    return true;
}

} // namespace

AdminAccess::AdminAccess(AdminToken token, const QString &address, quint16 port,
                         const QStringList &extraHosts)
    : secret(std::move(token)), port(port)
{
    names << QStringLiteral("localhost");
    const QHostAddress bound(address);
    if (bound == QHostAddress::AnyIPv4 || bound == QHostAddress::AnyIPv6 ||
        bound == QHostAddress::Any) {
        // A wildcard bind has no single address to list, so hostAllowed compares with the
        // machine's interfaces instead.
        anyLocalAddress = true;
    } else {
        // Null here means the address is not an IP literal, so it is kept as a name.
        names << (bound.isNull() ? address.toLower() : bound.toString());
    }
    if (bound.isLoopback() || anyLocalAddress)
        names << QStringLiteral("127.0.0.1") << QStringLiteral("::1");
    for (const QString &host : extraHosts)
        names << host.toLower();
}

bool AdminAccess::hostAllowed(const QByteArray &host) const
{
    QString name;
    int hostPort = -1;
    if (!splitHost(host, &name, &hostPort))
        return false;
    // A field without a port passes.
    if (hostPort != -1 && hostPort != port)
        return false;
    if (names.contains(name))
        return true;
    if (!anyLocalAddress)
        return false;
    // Only IP literals get further; other names give a null address, without a DNS lookup.
    const QHostAddress literal(name);
    return !literal.isNull() && QNetworkInterface::allAddresses().contains(literal);
}

bool AdminAccess::originAllowed(const QByteArray &origin, const QByteArray &host) const
{
    // Scripts (curl, Prometheus) send no Origin; a browser page of the dashboard sends the
    // address it was loaded from, which is the Host it talks to.
    if (origin.isEmpty())
        return true;
    return origin == "http://" + host;
}

bool AdminAccess::tokenGiven(const Request &request) const
{
    static const QByteArray bearer = "Bearer ";
    return request.authorization.startsWith(bearer) &&
           secret.matches(request.authorization.mid(bearer.size()).trimmed());
}

AdminAccess::Verdict AdminAccess::check(const Request &request) const
{
    if (!hostAllowed(request.host))
        return Forbidden;
    // openToAll waives the token alone; host and origin rules still hold.
    if (!request.openToAll && !tokenGiven(request))
        return Unauthorized;
    if (changesState(request.method) && !originAllowed(request.origin, request.host))
        return Forbidden;
    return Allowed;
}
