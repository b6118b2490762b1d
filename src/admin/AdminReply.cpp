#include "admin/AdminReply.h"

#include <QJsonDocument>

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return QByteArrayLiteral("OK");
    case 303:
        return QByteArrayLiteral("See Other");
    case 400:
        return QByteArrayLiteral("Bad Request");
    case 401:
        return QByteArrayLiteral("Unauthorized");
    case 403:
        return QByteArrayLiteral("Forbidden");
    case 404:
        return QByteArrayLiteral("Not Found");
    case 405:
        return QByteArrayLiteral("Method Not Allowed");
    case 422:
        return QByteArrayLiteral("Unprocessable Entity");
    case 500:
        return QByteArrayLiteral("Internal Server Error");
    case 503:
        return QByteArrayLiteral("Service Unavailable");
    default:
        break;
    }
    return status < 400 ? QByteArrayLiteral("OK") : QByteArrayLiteral("Error");
}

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
    return AdminReply{status,
                      QByteArrayLiteral("application/json"),
                      QJsonDocument(object).toJson(QJsonDocument::Compact),
                      {}};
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
    appendHeader(message, QByteArrayLiteral("Content-Length"), QByteArray::number(body.size()));
    appendHeader(message, QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
    appendHeader(message, QByteArrayLiteral("X-Content-Type-Options"),
                 QByteArrayLiteral("nosniff"));
    appendHeader(message, QByteArrayLiteral("X-Frame-Options"), QByteArrayLiteral("DENY"));
    appendHeader(message, QByteArrayLiteral("Referrer-Policy"), QByteArrayLiteral("no-referrer"));
    appendHeader(message, QByteArrayLiteral("Content-Security-Policy"),
                 QByteArrayLiteral("default-src 'self'; img-src 'self' data:; "
                                   "frame-ancestors 'none'; form-action 'self'"));
    for (const auto &[name, value] : headers)
        appendHeader(message, name, value);
    message += "\r\n";
    if (!headOnly)
        message += body;
    return message;
}
