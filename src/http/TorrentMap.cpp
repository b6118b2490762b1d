#include "http/TorrentMap.h"

#include "http/HttpLog.h"

void TorrentMap::add(const QString &number, const QString &torrent, const QString &pathName,
                     const QString &root, const FileVersion &hashed)
{
    const big_number hash = hexToHash(number);
    const std::lock_guard<std::mutex> lock(mutex);
    // A directory's movies are registered one after another: they share one encoded root.
    if (root != lastRoot || lastEncodedRoot.isNull()) {
        lastRoot = root;
        lastEncodedRoot = PublishedMovie::encodeRoot(root);
    }
    auto movie = std::make_shared<const PublishedMovie>(pathName, lastEncodedRoot, hashed,
                                                        [this, hash] { changed(hash); });
    if (metadata.emplace(hash, torrent).second)
        qCDebug(lcHttp).noquote() << QStringLiteral("Map(%1, %2)").arg(hashToHex(hash), torrent);
    auto [entry, added] = content.emplace(hash, movie);
    // The same content published at two places is served from the first, as long as that
    // one is still the file that was hashed.
    if (!added && (entry->second->path() == pathName || entry->second->hasChanged()))
        entry->second = std::move(movie);
    else if (!added)
        return;
    qCDebug(lcHttp).noquote() << QStringLiteral("Map(%1, %2)").arg(hashToHex(hash), pathName);
}

void TorrentMap::remove(const big_number &hash)
{
    const std::lock_guard<std::mutex> lock(mutex);
    metadata.erase(hash);
    content.erase(hash);
}

void TorrentMap::setChangeHandler(std::function<void(const big_number &)> handler)
{
    const std::lock_guard<std::mutex> lock(mutex);
    changeHandler = std::move(handler);
}

void TorrentMap::changed(const big_number &hash) const
{
    std::function<void(const big_number &)> handler;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        handler = changeHandler;
    }
    if (handler)
        handler(hash);
}

QString TorrentMap::metadataPath(const big_number &hash) const
{
    if (!isValidHash(hash))
        return QString();
    const std::lock_guard<std::mutex> lock(mutex);
    const auto it = metadata.find(hash);
    return it == metadata.end() ? QString() : it->second;
}

std::shared_ptr<const PublishedMovie> TorrentMap::movie(const big_number &hash) const
{
    if (!isValidHash(hash))
        return nullptr;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto it = content.find(hash);
    return it == content.end() ? nullptr : it->second;
}
