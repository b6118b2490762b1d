/*
 * Keeps one entry per info-hash behind a single mutex, which also guards the change handler and
 * the root encoded last. Registration builds a movie whose callback leads back here with its hash,
 * and from here to the handler. Lookups return copies, so callers work on without the lock.
 */
#include "http/TorrentMap.h"

#include "http/HttpLog.h"

void TorrentMap::add(const QString &number, const QString &torrent, const QString &pathName,
                     const QString &root, const FileVersion &hashed)
{
    const big_number hash = hexToHash(number);
    const std::lock_guard<std::mutex> lock(mutex);
    // A directory's movies are registered one after another: they share one encoded root.
    if (root != lastRoot || lastEncodedRoot.isNull()) {
        // The null check matters for the first call: lastRoot starts empty, so an empty root would
        // match it before anything was encoded.
        lastRoot = root;
        lastEncodedRoot = PublishedMovie::encodeRoot(root);
    }
    // The callback holds a plain pointer to this map, so the map must outlive any movie that can
    // still report a change, even one removed here but held by an answer.
    auto movie = std::make_shared<const PublishedMovie>(pathName, lastEncodedRoot, hashed,
                                                        [this, hash] { changed(hash); });
    auto [entry, added] = published.try_emplace(hash, Published{torrent, movie});
    if (added)
        qCDebug(lcHttp).noquote() << QStringLiteral("Map(%1, %2)").arg(hashToHex(hash), torrent);
    // The same content published at two places is served from the first, as long as that
    // one is still the file that was hashed.
    const std::shared_ptr<const PublishedMovie> &current = entry->second.movie;
    // If a hash registered at a/x comes again at b/x, the new movie is dropped while a/x is
    // unchanged; the same path always replaces it.
    if (!added && (current->path() == pathName || current->hasChanged()))
        entry->second.movie = std::move(movie);
    else if (!added)
        return;
    qCDebug(lcHttp).noquote() << QStringLiteral("Map(%1, %2)").arg(hashToHex(hash), pathName);
}

void TorrentMap::remove(const big_number &hash)
{
    const std::lock_guard<std::mutex> lock(mutex);
    published.erase(hash);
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
        // Copied so that the handler runs unlocked: it may call remove() or add(), which would
        // otherwise deadlock on this non-recursive mutex.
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
    const auto it = published.find(hash);
    return it == published.end() ? QString() : it->second.metadata;
}

std::shared_ptr<const PublishedMovie> TorrentMap::movie(const big_number &hash) const
{
    if (!isValidHash(hash))
        return nullptr;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto it = published.find(hash);
    // The caller shares ownership, so the movie survives a removal or renewal meanwhile.
    return it == published.end() ? nullptr : it->second.movie;
}
