#include "http/HttpRoute.h"

#include "http/HttpRequest.h"

#include <QUrl>

namespace {

bool isWordCharacter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_');
}

// A path of word characters, '-', '.', '~' and '/' that starts with a single '/' and has no
// segment beginning with '.' reads the same before and after URL decoding, so routing can
// skip the URL parser for it; that is the path every share link and player sends.
bool isPlainPath(const QString &path)
{
    if (path.size() < 2 || path.at(0) != QLatin1Char('/') || path.at(1) == QLatin1Char('/'))
        return false;
    QChar previous;
    for (const QChar c : path) {
        if (c == QLatin1Char('.') && previous == QLatin1Char('/'))
            return false;
        if (!isWordCharacter(c) && c != QLatin1Char('/') && c != QLatin1Char('-') &&
            c != QLatin1Char('.') && c != QLatin1Char('~'))
            return false;
        previous = c;
    }
    return true;
}

// Where the first run of torrentNameLength word characters starts; -1 when there is none.
qsizetype torrentNameStart(const QString &path, qsizetype torrentNameLength)
{
    qsizetype run = 0;
    for (qsizetype i = 0; i < path.size(); ++i) {
        run = isWordCharacter(path.at(i)) ? run + 1 : 0;
        if (run == torrentNameLength)
            return i + 1 - torrentNameLength;
    }
    return -1;
}

} // namespace

HttpRoute routeRequest(const HttpRequest &request)
{
    QString path = request.path();
    if (!isPlainPath(path)) {
        const QUrl url = QUrl::fromEncoded(path.toUtf8());
        if (!url.isValid())
            return HttpRoute();
        path = url.path(QUrl::FullyDecoded).trimmed();
        if (path.isEmpty())
            return HttpRoute();
    }

    if (path == QLatin1String("/healthz")) {
        HttpRoute health;
        health.target = HttpRoute::HealthCheck;
        return health;
    }

    constexpr qsizetype torrentNameLength = 40;
    const qsizetype start = torrentNameStart(path, torrentNameLength);
    if (start < 0)
        return HttpRoute();
    HttpRoute route;
    route.target =
        path.endsWith(QLatin1String("/TORRENT")) ? HttpRoute::TorrentFile : HttpRoute::MovieFile;
    route.torrent = path.mid(start, torrentNameLength);
    return route;
}
