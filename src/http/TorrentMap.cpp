/*
 * Two maps share one mutex and one lookup path: add fills both under a single lock, and the two
 * getters differ only in the map they pass to lookup.
 */
#include "http/TorrentMap.h"

#include "http/HttpLog.h"

void TorrentMap::add(const QString &number, const QString &torrent, const QString &pathName)
{
    const big_number hash = hexToHash(number);
    const std::lock_guard<std::mutex> lock(mutex);
    // The second member is true only for a new entry, so a repeated hash changes and logs nothing.
    if (metadata.emplace(hash, torrent).second)
        qCDebug(lcHttp).noquote() << QStringLiteral("Map(%1, %2)").arg(hashToHex(hash), torrent);
    if (content.emplace(hash, pathName).second)
        qCDebug(lcHttp).noquote() << QStringLiteral("Map(%1, %2)").arg(hashToHex(hash), pathName);
}

QString TorrentMap::metadataPath(const big_number &hash) const
{
    return lookup(metadata, hash);
}

QString TorrentMap::contentPath(const big_number &hash) const
{
    return lookup(content, hash);
}

QString TorrentMap::lookup(const PathMap &paths, const big_number &hash) const
{
    if (!isValidHash(hash))
        return QString();
    const std::lock_guard<std::mutex> lock(mutex);
    const auto it = paths.find(hash);
    return it == paths.end() ? QString() : it->second;
}
