/*
 * Answers the HTTP requests of the admin listener. start() has to succeed first: it settles the
 * address, loads the token, opens the listener and only then builds access, which handleRequest
 * uses without asking whether it is there. A request is matched with the dashboard's files,
 * checked by access, and then either answered on the spot through send or passed to api with a
 * place held for its answer. Both ways end in replies, which keeps the answers of one connection
 * in the order of its requests.
 */
#include "admin/AdminServer.h"

#include "admin/AdminLog.h"
#include "admin/AdminTcpServer.h"
#include "common/AppPaths.h"
#include "core/ServerStatus.h"
#include "core/SourceServer.h"
#include "settings/ApplicationSettings.h"

#include <QDebug>
#include <QFile>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QPointer>
#include <QTcpSocket>
#include <QUrlQuery>

namespace {

// A method not listed becomes "OTHER", so on a dashboard path it fails the GET and HEAD test of
// page and is answered with 405.
QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    default:
        break;
    }
    return "OTHER";
}

// The dashboard's files, compiled into the program.
struct Asset
{
    // Compared whole with the path of the request, without its query: "/dashboard.js" matches,
    // "/dashboard.js/" does not.
    const char *path;
    const char *resource;
    const char *type;
};

// handleRequest marks requests for the paths listed here as open to all before it asks access, so
// nothing that needs the token belongs in this table.
constexpr Asset assets[] = {
    {"/", ":/dashboard/index.html", "text/html; charset=utf-8"},
    {"/dashboard.js", ":/dashboard/dashboard.js", "text/javascript; charset=utf-8"},
    {"/dashboard.css", ":/dashboard/dashboard.css", "text/css; charset=utf-8"},
};

} // namespace

AdminServer::AdminServer(SourceServer &core, QObject *parent)
    : QAbstractHttpServer(parent), core(core), api(core)
{
}

// The listener is a child object: the base class deletes it, after the members of this class are
// gone.
AdminServer::~AdminServer() = default;

bool AdminServer::start()
{
    ApplicationSettings &settings = core.settings();
    const quint16 wantedPort = settings.adminPort();
    // To listen(), port 0 would mean any free port; here it means off, which is no failure, hence
    // true.
    if (wantedPort == 0) {
        qCInfo(lcAdmin) << "The admin listener is off (adminPort is 0)";
        return true;
    }
    // The loopback switch keeps every listener on 127.0.0.1.
    address = loopbackOnly() ? QStringLiteral("127.0.0.1") : settings.adminAddress();
    // Only a literal IP address is parsed, no name is looked up: "localhost" gives a null address
    // and ends the start here.
    const QHostAddress bindAddress(address);
    if (bindAddress.isNull()) {
        qCWarning(lcAdmin).noquote()
            << "The admin listener is off: adminAddress" << address << "is no IP address";
        return false;
    }

    QString error;
    // Loaded before the socket is opened, so a missing token leaves no port open.
    std::optional<AdminToken> token =
        AdminToken::loadOrCreate(applicationDir() + QLatin1String("/admin.token"), &error);
    if (!token) {
        qCWarning(lcAdmin).noquote() << "The admin listener is off:" << error;
        return false;
    }

    listener = new AdminTcpServer(this);
    if (!listener->listenOn(bindAddress, wantedPort)) {
        qCWarning(lcAdmin).noquote() << "The admin listener cannot listen on" << address
                                     << wantedPort << ":" << listener->errorString();
        // The error text has been logged by now, as it goes with the listener. The null pointer
        // keeps isListening(), port() and both addresses at their "not listening" answers.
        delete listener;
        listener = nullptr;
        return false;
    }
    // After listenOn, since access is given the port really bound, and before bind, since requests
    // can be handled from then on. The token is moved out and must not be used below.
    access.emplace(*std::move(token), address, listener->serverPort(), settings.adminHosts());
    bind(listener);
    // Both addresses are empty until listener and access are set, so this cannot move further up.
    core.status().setDashboardAddress(dashboardAddress(), signInAddress());
    qCInfo(lcAdmin).noquote() << QStringLiteral(
                                     "Dashboard at http://%1:%2/ (the address with its token: "
                                     "--status)")
                                     .arg(bindAddress.protocol() == QAbstractSocket::IPv6Protocol
                                              ? QLatin1Char('[') + address + QLatin1Char(']')
                                              : address)
                                     .arg(listener->serverPort());
    return true;
}

bool AdminServer::isListening() const
{
    return listener && listener->isListening();
}

quint16 AdminServer::port() const
{
    return isListening() ? listener->serverPort() : 0;
}

QString AdminServer::dashboardAddress() const
{
    if (!isListening() || !access)
        return {};
    const QHostAddress bound(address);
    QString host = address;
    if (bound == QHostAddress::AnyIPv4 || bound == QHostAddress::Any)
        host = QStringLiteral("127.0.0.1");
    else if (bound == QHostAddress::AnyIPv6)
        host = QStringLiteral("[::1]");
    else if (bound.protocol() == QAbstractSocket::IPv6Protocol)
        host = QLatin1Char('[') + address + QLatin1Char(']');
    return QStringLiteral("http://%1:%2/").arg(host).arg(port());
}

QString AdminServer::signInAddress() const
{
    const QString address = dashboardAddress();
    // Past this test access is known to be set, because dashboardAddress() is empty without it.
    // The token is all hex digits and needs no escaping in the URL.
    if (address.isEmpty())
        return {};
    return address + QLatin1String("#token=") + QString::fromLatin1(access->token().value());
}

AdminReply AdminServer::signInPage()
{
    // Built once and shared by later calls. The escapes are UTF-8 bytes, as the charset says; a
    // hex escape swallows every hex digit after it, so text that begins with one must start a new
    // literal.
    static const QByteArray page = QByteArrayLiteral(
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>VEXO Source Server: sign in</title>\n"
        "<link rel=\"stylesheet\" href=\"/dashboard.css\"></head>\n<body><main>\n"
        "<section><h2>The dashboard needs its address with the token</h2>\n"
        "<p>On the server, run <code>vexo-source-server --status</code> and open the "
        "dashboard address it prints (it ends in <code>#token=\xe2\x80\xa6</code>).</p>\n"
        "<p>Scripts send <code>Authorization: Bearer &lt;token of admin.token&gt;</code>.</p>"
        "</section>\n"
        "<section lang=\"zh-CN\"><h2>\xe4\xbb\xaa\xe8\xa1\xa8\xe6\x9d\xbf\xe9\x9c\x80"
        "\xe8\xa6\x81\xe5\xb8\xa6\xe4\xbb\xa4\xe7\x89\x8c\xe7\x9a\x84\xe5\x9c\xb0"
        "\xe5\x9d\x80</h2>\n<p>\xe5\x9c\xa8\xe6\x9c\x8d\xe5\x8a\xa1\xe5\x99\xa8"
        "\xe4\xb8\x8a\xe8\xbf\x90\xe8\xa1\x8c <code>vexo-source-server --status</code>"
        "\xef\xbc\x8c\xe6\x89\x93\xe5\xbc\x80\xe5\xae\x83\xe6\x89\x93\xe5\x8d\xb0"
        "\xe7\x9a\x84\xe4\xbb\xaa\xe8\xa1\xa8\xe6\x9d\xbf\xe5\x9c\xb0\xe5\x9d\x80"
        "\xe3\x80\x82</p></section>\n</main></body>\n</html>\n");
    return AdminReply::text(page, QByteArrayLiteral("text/html; charset=utf-8"), 401);
}

bool AdminServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const QString path = request.url().path();
    const QUrlQuery query = request.query();
    const QByteArray method = methodName(request.method());
    // Looked up before the check because its outcome is part of the question: any answer of page,
    // a 405 or 500 included, counts as open to all.
    const std::optional<AdminReply> asset = page(method, path);
    const AdminAccess::Request asked{method, request.value("Host"), request.value("Origin"),
                                     request.value("Authorization"), asset.has_value()};

    switch (access->check(asked)) {
    case AdminAccess::Forbidden:
        send(request, socket, AdminReply::error(403, QStringLiteral("Forbidden")));
        return true;
    case AdminAccess::Unauthorized: {
        AdminReply reply = AdminReply::error(
            401, QStringLiteral("A token is needed: open the address that --status prints, or "
                                "send Authorization: Bearer <token of admin.token>"));
        // A browser opened an address of the API by hand: it gets a page that says how to
        // open the dashboard; scripts keep the JSON.
        if (request.value("Accept").contains("text/html"))
            reply = signInPage();
        // Added after the choice between JSON and page, so both carry it: HTTP asks for this
        // header with every 401.
        reply.headers.append({QByteArrayLiteral("WWW-Authenticate"), QByteArrayLiteral("Bearer")});
        send(request, socket, reply);
        return true;
    }
    case AdminAccess::Allowed:
        break;
    }
    // A request open to all says nothing about the token, so its connection goes on giving way to
    // newcomers when the listener is full.
    if (!asked.openToAll)
        listener->authorise(socket);

    if (asset) {
        if (path == QLatin1String("/") && query.hasQueryItem(QStringLiteral("token"))) {
            // An address of before, with the token in its query: the token is no key any
            // more, and leaves the address bar, the history and bookmarks.
            AdminReply reply = AdminReply::text({}, QByteArrayLiteral("text/plain"), 303);
            reply.headers.append({QByteArrayLiteral("Location"), QByteArrayLiteral("/")});
            send(request, socket, reply);
            return true;
        }
        send(request, socket, *asset);
        return true;
    }
    // The answer may come after this returns, and after the next request on the connection
    // has been read: it takes its place now, and what it needs of the request is copied.
    const AdminReplyQueue::Ticket ticket = replies.reserve(socket);
    // Worked out now because the request may be gone when the answer comes.
    const bool head = method == "HEAD";
    // The callback may run at once or much later. QPointer turns null if this server is destroyed
    // first, and fill drops the answer if the connection has gone. Each ticket needs its answer:
    // later ones on the same connection wait behind it.
    api.handle(method, path, query, request.body(),
               [self = QPointer<AdminServer>(this), socket, ticket, head](const AdminReply &reply) {
                   if (self)
                       self->replies.fill(socket, ticket, reply.message(head));
               });
    return true;
}

std::optional<AdminReply> AdminServer::page(const QByteArray &method, const QString &path) const
{
    for (const Asset &asset : assets) {
        if (path != QLatin1String(asset.path))
            continue;
        // A known path with another method is settled here and never reaches the API.
        if (method != "GET" && method != "HEAD") {
            AdminReply reply = AdminReply::error(405, QStringLiteral("Use GET"));
            reply.headers.append({QByteArrayLiteral("Allow"), QByteArrayLiteral("GET")});
            return reply;
        }
        QFile file(QString::fromLatin1(asset.resource));
        if (!file.open(QIODevice::ReadOnly))
            return AdminReply::error(500,
                                     QStringLiteral("The dashboard is missing from the program"));
        // HEAD gets the full body here as well; message() needs it for the length and then leaves
        // it out.
        return AdminReply::text(file.readAll(), asset.type);
    }
    // Not a 404 yet: handleRequest passes such a path on to the API.
    return std::nullopt;
}

// The base class calls this when handleRequest returns false.
void AdminServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    send(request, socket, AdminReply::error(404, QStringLiteral("Not found")));
}

// For answers that are complete already: the place is reserved and filled in one go, yet the bytes
// still wait if an earlier API answer on this connection is owed. Answers of the API reserve and
// fill for themselves.
void AdminServer::send(const QHttpServerRequest &request, QTcpSocket *socket,
                       const AdminReply &reply)
{
    const bool head = request.method() == QHttpServerRequest::Method::Head;
    // Earlier versions kept the token in this cookie, which a browser sends to every server
    // of this host whatever its port: it is expired wherever it still comes along.
    static const QByteArray oldCookie = QByteArrayLiteral("vexo_admin=");
    if (!request.value("Cookie").contains(oldCookie)) {
        replies.fill(socket, replies.reserve(socket), reply.message(head));
        return;
    }
    // The caller's reply is const, so the extra header goes into a copy, made only when the cookie
    // came along.
    AdminReply expiring = reply;
    // Gives "vexo_admin=; Path=/; Max-Age=0; ...": an empty value whose age of zero makes the
    // browser delete the cookie.
    expiring.headers.append({QByteArrayLiteral("Set-Cookie"),
                             oldCookie + "; Path=/; Max-Age=0; HttpOnly; SameSite=Strict"});
    replies.fill(socket, replies.reserve(socket), expiring.message(head));
}
