/*
 * Decides which origins may read an answer and writes the header lines that say so. The
 * constructor and fieldsFor both pass their text through originOf, so configured and requested
 * origins are compared in the same form. addTo then splices the lines into a response that already
 * has its header.
 */
#include "http/CorsPolicy.h"

#include "http/HttpRequest.h"

#include <QUrl>

namespace {

// "scheme://host[:port]" in lower case, without anything after; empty when the text is no
// such origin.
QString originOf(const QString &text)
{
    QString trimmed = text.trimmed().toLower();
    if (trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty() || !url.path().isEmpty() ||
        url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        return QString();
    // The port stays as written, so an origin with ":443" and the same one without it count as
    // different.
    return trimmed;
}

} // namespace

CorsPolicy::CorsPolicy(const QStringList &origins)
{
    for (const QString &entry : origins) {
        if (entry.trimmed() == QLatin1String("*")) {
            anyOrigin = true;
            continue;
        }
        const QString origin = originOf(entry);
        if (origin.isEmpty())
            leftOut.append(entry);
        else if (!allowed.contains(origin))
            allowed.append(origin);
    }
}

bool CorsPolicy::isPreflight(const HttpRequest &request) const
{
    return isEnabled() && request.method() == QLatin1String("OPTIONS") &&
           !request.value(QStringLiteral("Access-Control-Request-Method")).isEmpty();
}

QByteArray CorsPolicy::preflightAnswer()
{
    return QByteArrayLiteral("HTTP/1.1 204 No Content\r\n"
                             "Access-Control-Allow-Methods: GET, HEAD, OPTIONS\r\n"
                             "Access-Control-Allow-Headers: Range\r\n"
                             "Access-Control-Max-Age: 86400\r\n"
                             "Content-Length: 0\r\n"
                             "Server: Nginx\r\n"
                             "Connection: Close\r\n"
                             "\r\n");
}

QByteArray CorsPolicy::fieldsFor(const QString &origin) const
{
    static const QByteArray exposed =
        QByteArrayLiteral("Access-Control-Expose-Headers: Content-Range, Content-Length, "
                          "Accept-Ranges\r\n");
    if (anyOrigin)
        return QByteArrayLiteral("Access-Control-Allow-Origin: *\r\n") + exposed;
    if (allowed.isEmpty())
        return QByteArray();
    // An Origin that is missing or "null" has no scheme and host; it comes back empty and gets
    // only the Vary line.
    const QString requested = originOf(origin);
    QByteArray fields;
    if (!requested.isEmpty() && allowed.contains(requested))
        fields = "Access-Control-Allow-Origin: " + requested.toLatin1() + "\r\n" + exposed;
    return fields + QByteArrayLiteral("Vary: Origin\r\n");
}

void CorsPolicy::addTo(QByteArray &response, const QString &origin) const
{
    if (!isEnabled())
        return;
    const qsizetype end = response.indexOf("\r\n\r\n");
    // The 2 skips the CR LF of the last field, so the new lines land before the empty line. A
    // response without that empty line stays unchanged.
    if (end >= 0)
        response.insert(end + 2, fieldsFor(origin));
}
