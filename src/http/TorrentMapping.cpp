#include "http/TorrentMapping.h"

#include "http/HttpLog.h"

#include <mutex>
#include <unordered_map>

namespace {

struct TorrentMaps
{
    std::mutex mutex;
    std::unordered_map<big_number, QString> metadata;
    std::unordered_map<big_number, QString> content;
};

// Several server instances (and the GUI thread registering new torrents) may reach the
// maps at once, hence the lock; it is held only for a lookup or an insertion.
TorrentMaps &maps()
{
    static TorrentMaps instance;
    return instance;
}

QString lookup(const std::unordered_map<big_number, QString> &map, const big_number &hash)
{
    if (!isValidHash(hash))
        return QString();
    const auto it = map.find(hash);
    return it == map.end() ? QString() : it->second;
}

} // namespace

void addTorrentMapping(const QString &number, const QString &torrent, const QString &pathName)
{
    const big_number hash = hexToHash(number);
    TorrentMaps &m = maps();
    const std::lock_guard<std::mutex> lock(m.mutex);
    if (m.metadata.emplace(hash, torrent).second)
        qCDebug(lcHttp).noquote() << QStringLiteral("Map(%1, %2)").arg(hashToHex(hash), torrent);
    if (m.content.emplace(hash, pathName).second)
        qCDebug(lcHttp).noquote() << QStringLiteral("Map(%1, %2)").arg(hashToHex(hash), pathName);
}

QString torrentMetadataPath(const big_number &hash)
{
    TorrentMaps &m = maps();
    const std::lock_guard<std::mutex> lock(m.mutex);
    return lookup(m.metadata, hash);
}

QString torrentContentPath(const big_number &hash)
{
    TorrentMaps &m = maps();
    const std::lock_guard<std::mutex> lock(m.mutex);
    return lookup(m.content, hash);
}
