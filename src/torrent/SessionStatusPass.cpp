#include "torrent/SessionStatusPass.h"

#include "torrent/EngineHash.h"
#include "torrent/MovieFilePrivate.h"
#include "torrent/SessionWaitPool.h"
#include "torrent/TorrentManager.h"

#include <QtConcurrent/QtConcurrentRun>

#include <libtorrent/peer_info.hpp>

#include <exception>
#include <memory>
#include <unordered_set>

namespace {

QVector<PeerRow> connectedPeers(const TorrentManager &engine,
                                const std::unordered_set<big_number> &connected)
{
    QVector<PeerRow> peers;
    std::vector<lt::peer_info> infos;
    const QList<big_number> hashes = engine.torrentHashes();
    for (const big_number &hash : hashes) {
        if (connected.count(hash) == 0)
            continue;
        const lt::torrent_handle handle = engine.handle(hash);
        if (!handle.is_valid())
            continue;
        const QSharedPointer<MovieFilePrivate> entry = engine.movieFile(hash);
        const QString fileName =
            entry && entry->info ? entry->info->path() : QStringLiteral("No Movie");
        handle.get_peer_info(infos);
        for (const lt::peer_info &info : infos) {
            const QString address = QString::fromStdString(info.ip.address().to_string());
            peers.append(PeerRow::fromPeerInfo(info, fileName, engine.countryOf(address)));
        }
    }
    return peers;
}

} // namespace

SessionStatusPass::SessionStatusPass(QObject *parent) : QObject(parent)
{
    connect(&watcher, &QFutureWatcher<bool>::finished, this, &SessionStatusPass::passEnded);
}

SessionStatusPass::~SessionStatusPass()
{
    watcher.waitForFinished();
}

bool SessionStatusPass::isRunning() const
{
    return pendingDone != nullptr;
}

bool SessionStatusPass::start(const lt::session_handle &session, lt::status_flags_t flags,
                              std::function<void(const lt::torrent_status &)> visit,
                              std::function<void()> done)
{
    if (isRunning())
        return false;
    pendingDone = done ? std::move(done) : [] {};
    watcher.setFuture(
        QtConcurrent::run(sessionWaitPool(), [session, flags, visit = std::move(visit)] {
            try {
                session.get_torrent_status(
                    [&visit](const lt::torrent_status &status) {
                        visit(status);
                        return false;
                    },
                    flags);
                return true;
            } catch (const std::exception &) {
                // The session has ended: there is nothing left to show.
                return false;
            }
        }));
    return true;
}

void SessionStatusPass::passEnded()
{
    if (!isRunning())
        return;
    const std::function<void()> done = std::move(pendingDone);
    pendingDone = nullptr;
    if (watcher.result())
        done();
}

bool SessionStatusPass::startTotals(const TorrentManager &engine,
                                    std::function<void(const TorrentTotals &)> done)
{
    if (isRunning())
        return false;
    // Filled on the session's thread, read once the pass has ended.
    auto totals = std::make_shared<TorrentTotals>(engine.torrentHashes());
    return start(
        engine.session(), {}, [totals](const lt::torrent_status &status) { totals->add(status); },
        [totals, done = std::move(done)] { done(*totals); });
}

bool SessionStatusPass::startTransfers(const TorrentManager &engine,
                                       std::function<void(std::vector<TransferItem> &)> done)
{
    if (isRunning())
        return false;
    auto figures = std::make_shared<std::vector<TransferItem>>();
    return start(
        engine.session(), lt::torrent_handle::query_accurate_download_counters,
        [figures](const lt::torrent_status &status) {
            figures->push_back(transferItemOf(status, QString()));
        },
        [figures, done = std::move(done)] { done(*figures); });
}

bool SessionStatusPass::startPeers(const TorrentManager &engine,
                                   std::function<void(const QVector<PeerRow> &)> done)
{
    if (isRunning())
        return false;
    auto connected = std::make_shared<std::unordered_set<big_number>>();
    return start(
        engine.session(), {},
        [connected](const lt::torrent_status &status) {
            if (status.num_connections > 0)
                connected->insert(fromEngineHash(status.info_hashes.v1));
        },
        [&engine, connected, done = std::move(done)] { done(connectedPeers(engine, *connected)); });
}
