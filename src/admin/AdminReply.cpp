#include "admin/AdminReply.h"

#include "common/JsonText.h"

#include <QJsonDocument>

namespace {

// The reason phrases of the statuses the listener answers with.
struct Reason
{
    int status;
    const char *phrase;
};

constexpr Reason reasons[] = {
    {200, "OK"},
    {303, "See Other"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {422, "Unprocessable Entity"},
    {500, "Internal Server Error"},
    {503, "Service Unavailable"},
};

QByteArray reasonPhrase(int status)
{
    for (const Reason &reason : reasons) {
        if (reason.status == status)
            return reason.phrase;
    }
    // A status outside the table gets a phrase by its range: 204 gives OK, 418 gives Error.
    return status < 400 ? QByteArrayLiteral("OK") : QByteArrayLiteral("Error");
}

// Name and value go in as they are, so neither may hold a line break: it would end the header
// early.
void appendHeader(QByteArray &message, const QByteArray &name, const QByteArray &value)
{
    message += name;
    message += ": ";
    message += value;
    message += "\r\n";
}

} // namespace

AdminReply AdminReply::json(const QJsonObject &object, int status)
{
    return AdminReply{
        status, QByteArrayLiteral("application/json"), jsonText(QJsonDocument(object)), {}};
}

AdminReply AdminReply::error(int status, const QString &message)
{
    return json(QJsonObject{{QStringLiteral("error"), message}}, status);
}

AdminReply AdminReply::text(const QByteArray &body, const QByteArray &contentType, int status)
{
    return AdminReply{status, contentType, body, {}};
}

QByteArray AdminReply::message(bool headOnly) const
{
    QByteArray message;
    message.reserve(512 + (headOnly ? 0 : body.size()));
    message += "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    if (!contentType.isEmpty())
        appendHeader(message, QByteArrayLiteral("Content-Type"), contentType);
    // Taken from the body even when headOnly leaves it out. The body {"error":"Not found"} gives
    // 21; an empty one gives 0, so that a client on a kept connection knows the answer has ended.
    appendHeader(message, QByteArrayLiteral("Content-Length"), QByteArray::number(body.size()));
    appendHeader(message, QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
    appendHeader(message, QByteArrayLiteral("X-Content-Type-Options"),
                 QByteArrayLiteral("nosniff"));
    appendHeader(message, QByteArrayLiteral("X-Frame-Options"), QByteArrayLiteral("DENY"));
    appendHeader(message, QByteArrayLiteral("Referrer-Policy"), QByteArrayLiteral("no-referrer"));
    appendHeader(message, QByteArrayLiteral("Content-Security-Policy"),
                 QByteArrayLiteral("default-src 'self'; img-src 'self' data:; "
                                   "frame-ancestors 'none'; form-action 'self'"));
    // These are added to the fixed headers and do not replace them: a name used above would appear
    // twice.
    for (const auto &[name, value] : headers)
        appendHeader(message, name, value);
    message += "\r\n";
    if (!headOnly)
        message += body;
    return message;
}
