/*
 * Maps info-hashes to movie entries and passes session events on to them. Seeds and downloads come
 * in by different routes but both end in insert, which for a new hash marks the sorted list stale
 * and tells the watcher; take does the same for a hash that leaves. A torrent in which no movie is
 * found is not inserted, and events for a hash without an entry are ignored.
 */
#include "torrent/MovieRegistry.h"

#include "torrent/EngineHash.h"
#include "torrent/MovieFilePrivate.h"
#include "torrent/SeedRequest.h"
#include "torrent/SessionHost.h"

#include <QThread>
#include <QtDebug>

#include <libtorrent/torrent_info.hpp>

#include <algorithm>

MovieRegistry::MovieRegistry(SessionHost &host, QStringList movieExts)
    : host(host), extensions(std::move(movieExts))
{
}

QSharedPointer<MovieFilePrivate> MovieRegistry::entry(const big_number &hash) const
{
    // An unknown hash gives a null pointer, which torrentResumed and pieceFinished test for.
    const auto found = movieFiles.find(hash);
    return found != movieFiles.end() ? found->second : QSharedPointer<MovieFilePrivate>();
}

QList<big_number> MovieRegistry::hashes() const
{
    if (!orderCurrent) {
        orderedHashes.clear();
        orderedHashes.reserve(qsizetype(movieFiles.size()));
        for (const auto &entry : movieFiles)
            orderedHashes.append(entry.first);
        std::sort(orderedHashes.begin(), orderedHashes.end());
        orderCurrent = true;
    }
    // Returned by value, so a caller can go on iterating its list while torrents are inserted or
    // taken.
    return orderedHashes;
}

QSharedPointer<MovieFilePrivate> MovieRegistry::take(const big_number &hash)
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    const auto found = movieFiles.find(hash);
    if (found == movieFiles.end())
        return {};
    // The entry is moved out before the erase and the watcher is called after it, so contains() is
    // already false for this hash when the watcher runs.
    QSharedPointer<MovieFilePrivate> entry = std::move(found->second);
    movieFiles.erase(found);
    orderCurrent = false;
    if (watcher)
        watcher(hash, false);
    return entry;
}

void MovieRegistry::insert(const big_number &hash, QSharedPointer<MovieFilePrivate> entry)
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    // A torrent registered again keeps its place in the order.
    if (movieFiles.insert_or_assign(hash, std::move(entry)).second) {
        // Only a new hash gets here; replacing an entry leaves the set of hashes, and so the
        // sorted list, as it was.
        orderCurrent = false;
        if (watcher)
            watcher(hash, true);
    }
}

void MovieRegistry::registerSeed(const lt::torrent_handle &handle, SeedRequest &request)
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    if (!request.movie || request.movie->index < 0) {
        qWarning() << "Can't find movie in: ";
        return;
    }
    // The MovieInfo moves into the entry, which leaves request.movie null: a second call with the
    // same request would stop at the check above.
    insert(request.hash, QSharedPointer<MovieFilePrivate>::create(handle, std::move(request.movie),
                                                                  request.pieceCount));
    if (!request.copyIsCurrent)
        host.metainfo().save(request.hash, request.metainfo);
}

void MovieRegistry::registerDownload(const big_number &hash, const lt::torrent_handle &handle,
                                     bool saveCopy)
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    const auto entry = QSharedPointer<MovieFilePrivate>::create(handle, extensions);
    if (entry->info->index >= 0)
        insert(hash, entry);
    if (saveCopy)
        host.metainfo().save(handle);
}

void MovieRegistry::metadataReceived(const lt::torrent_handle &handle)
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    qDebug() << Q_FUNC_INFO;
    if (!handle.is_valid())
        return;
    const auto entry = QSharedPointer<MovieFilePrivate>::create(handle, extensions);
    if (entry->info->index < 0)
        qWarning() << Q_FUNC_INFO << "movie not exist!";
    else
        insert(fromEngineHash(handle.info_hashes().v1), entry);
    // Saved even when no movie was found and nothing was inserted.
    host.metainfo().save(handle);
}

void MovieRegistry::torrentResumed(const big_number &hash)
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    qDebug() << Q_FUNC_INFO << hashToHex(hash);
    // The local variable hides the member function of the same name, hence the explicit this.
    if (const auto entry = this->entry(hash)) {
        // A published movie is complete: its window has nowhere to go, and asking the
        // session for its pieces would cost a round trip per seed at start-up.
        if (!entry->published)
            entry->seekToIndex(entry->wantIndex);
        // Unlike the seek, this is done for published entries too.
        entry->handle.flush_cache();
    }
}

void MovieRegistry::pieceFinished(const big_number &hash, int pieceIndex)
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    if (const auto entry = this->entry(hash))
        entry->finished(pieceIndex);
}
