#include "torrent/TorrentLinkText.h"

#include <QRegularExpression>
#include <QtDebug>

QString parseHttpSeed(const QString &uri)
{
    static const QString marker = QStringLiteral("&http_seed=");
    const int at = uri.indexOf(marker);
    const QString seed = at < 0 ? QString() : uri.mid(at + marker.size());
    qDebug() << Q_FUNC_INFO << seed;
    return seed;
}

QString metadataUrl(const QString &url)
{
    static const QRegularExpression hashRun(QStringLiteral("[A-Za-z_0-9]{40}"));
    const QRegularExpressionMatch match = hashRun.match(url);
    if (!match.hasMatch())
        return {};
    return url.left(match.capturedEnd()) + QLatin1String("/TORRENT");
}
