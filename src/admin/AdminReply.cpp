#include "admin/AdminReply.h"

#include <QJsonDocument>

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
