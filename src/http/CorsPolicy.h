#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class HttpRequest;

// Which web pages on other origins may read the players' port: none (the default: no
// answer carries a CORS field), any ("*"), or the origins listed ("https://player.example",
// scheme, host and port as a browser sends them in Origin). Allowed pages may read the
// range fields too, which players need to stream, and get an answer to their preflight.
class CorsPolicy
{
public:
    CorsPolicy() = default;
    // Entries that are no origin are left out (see rejected()).
    explicit CorsPolicy(const QStringList &origins);

    bool isEnabled() const { return anyOrigin || !allowed.isEmpty(); }
    // The entries that were left out, as given.
    QStringList rejected() const { return leftOut; }

    // A browser's preflight: OPTIONS with Access-Control-Request-Method. Only recognised
    // while the policy is enabled; otherwise such a request is routed like any other.
    bool isPreflight(const HttpRequest &request) const;
    // The whole answer to a preflight, without the fields of fieldsFor().
    static QByteArray preflightAnswer();

    // Header lines (each ending in CR LF) for an answer to a request that carries this
    // Origin field; empty when the policy is off. A list of origins makes caches keep
    // answers apart by Origin even for an origin that is not allowed.
    QByteArray fieldsFor(const QString &origin) const;
    // Puts fieldsFor(origin) at the end of the header at the start of response.
    void addTo(QByteArray &response, const QString &origin) const;

private:
    bool anyOrigin = false;
    QStringList allowed;
    QStringList leftOut;
};
