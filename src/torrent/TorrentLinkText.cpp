/*
 * Reads magnet links and web-seed URLs as text, leaving the magnet parameters proper to
 * libtorrent. parseMagnetLink checks the scheme, lets the library parse the link and then adds the
 * seed that parseHttpSeed cuts from the original text.
 */
#include "torrent/TorrentLinkText.h"

#include "torrent/EngineHash.h"
#include "torrent/MetadataFiles.h"

#include <QRegularExpression>
#include <QtDebug>

#include <libtorrent/magnet_uri.hpp>

namespace {

const QString &magnetScheme()
{
    static const QString scheme = QStringLiteral("magnet:");
    return scheme;
}

} // namespace

QString parseHttpSeed(const QString &uri)
{
    static const QString marker = QStringLiteral("&http_seed=");
    const int at = uri.indexOf(marker);
    // Later "&" parts are kept as part of the seed. A link that ends right after the marker gives
    // an empty seed, which parseMagnetLink leaves out.
    const QString seed = at < 0 ? QString() : uri.mid(at + marker.size());
    qDebug() << Q_FUNC_INFO << seed;
    return seed;
}

QString metadataUrl(const QString &url)
{
    // The run need not end at 40 characters: in a run of 45 the URL is cut after the 40th, and the
    // other five are dropped with the rest.
    static const QRegularExpression hashRun(QStringLiteral("[A-Za-z_0-9]{40}"));
    const QRegularExpressionMatch match = hashRun.match(url);
    if (!match.hasMatch())
        return {};
    return url.left(match.capturedEnd()) + QLatin1String("/TORRENT");
}

bool magnetLinkHash(const QString &uri, big_number *hash)
{
    if (!isMagnetLink(uri))
        return false;
    lt::error_code ec;
    const lt::add_torrent_params params = lt::parse_magnet_uri(uri.toStdString(), ec);
    if (ec)
        return false;
    *hash = fromEngineHash(params.info_hashes.v1);
    return true;
}

bool isMagnetLink(const QString &uri)
{
    return uri.startsWith(magnetScheme(), Qt::CaseInsensitive);
}

std::optional<lt::add_torrent_params> parseMagnetLink(const QString &uri)
{
    if (!isMagnetLink(uri))
        return std::nullopt;
    // The link parser only knows the lower-case scheme.
    const QString link = magnetScheme() + uri.mid(magnetScheme().size());
    lt::error_code ec;
    lt::add_torrent_params params = lt::parse_magnet_uri(toUtf8String(link), ec);
    if (ec)
        return std::nullopt;
    const QString seed = parseHttpSeed(uri);
    if (!seed.isEmpty())
        params.url_seeds.push_back(toUtf8String(seed));
    return params;
}
