#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>

// One answer of the admin listener, before it goes on the wire.
struct AdminReply
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    static AdminReply json(const QJsonObject &object, int status = 200);
    // {"error": message}
    static AdminReply error(int status, const QString &message);
    static AdminReply text(const QByteArray &body, const QByteArray &contentType, int status = 200);

    // The whole HTTP/1.1 message: status line, the listener's own headers (no caching,
    // framing or sniffing; the page runs only its own script), these headers and the body.
    // An answer to HEAD gives the body's length and leaves the body out.
    QByteArray message(bool headOnly) const;
};
