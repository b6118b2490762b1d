#pragma once

#include "admin/AdminToken.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Who may use the admin listener, decided from one request's header fields:
//
// - The Host field must name the listener: its own address, "localhost" or a name of the
//   "adminHosts" setting (with the listener's port or none). A page of another site that a
//   browser was tricked into sending here (DNS rebinding) carries that site's name: 403.
// - Except for the dashboard's own page, script and style, which hold nothing secret, the
//   token must come as "Authorization: Bearer <token>": 401 without it or with another.
//   Nothing else carries it: a cookie would go to every server of the same host whatever
//   its port, and an address's query lands in logs and Referer fields.
// - A request that changes something (POST, PUT, PATCH, DELETE) from a browser page must
//   come from the listener's own page: an Origin field of any other site gets 403.
class AdminAccess
{
public:
    enum Verdict { Allowed, Unauthorized, Forbidden };

    struct Request
    {
        QByteArray method;
        QByteArray host;
        QByteArray origin;
        QByteArray authorization;
        // A file of the dashboard itself, which anyone who reaches the listener may fetch.
        bool openToAll = false;
    };

    // address: what the listener binds; when it is a wildcard (0.0.0.0, ::), any address
    // of this machine counts as its own.
    AdminAccess(AdminToken token, const QString &address, quint16 port,
                const QStringList &extraHosts);

    Verdict check(const Request &request) const;

    bool hostAllowed(const QByteArray &host) const;
    bool originAllowed(const QByteArray &origin, const QByteArray &host) const;
    bool tokenGiven(const Request &request) const;

    const AdminToken &token() const { return secret; }

private:
    AdminToken secret;
    quint16 port;
    QStringList names;
    bool anyLocalAddress = false;
};
