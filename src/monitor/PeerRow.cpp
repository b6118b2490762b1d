/*
 * Collects the connected peers of the session's torrents as plain rows. The work has two stages:
 * the status pass first notes the hash of each torrent that has connections, then its end callback
 * walks the engine's hashes, asks only the noted torrents for peers and hands the rows to the
 * caller's done. The engine supplies the movie path and the country, libtorrent's peer record the
 * rest.
 */
#include "monitor/PeerRow.h"

#include "monitor/SessionStatusPass.h"
#include "torrent/MovieFilePrivate.h"
#include "torrent/TorrentManager.h"

#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <memory>
#include <unordered_set>
#include <vector>

PeerRow PeerRow::fromPeerInfo(const lt::peer_info &peer, const QString &fileName,
                              const QString &country)
{
    PeerRow row;
    row.address = QString::fromStdString(peer.ip.address().to_string());
    row.fileName = fileName;
    row.country = country;
    row.connectionType = connectionTypeOf(peer);
    row.client = QString::fromStdString(peer.client);
    row.progress = peer.progress;
    row.downloadRate = peer.payload_down_speed;
    row.uploadRate = peer.payload_up_speed;
    row.downloaded = peer.total_download;
    row.uploaded = peer.total_upload;
    return row;
}

const char *PeerRow::connectionTypeText(int connectionType)
{
    switch (connectionType) {
    case 0:
        return QT_TRANSLATE_NOOP("OnlineUserDialog", "Standard bittorrent");
    case 1:
        return QT_TRANSLATE_NOOP("OnlineUserDialog", "Web seed");
    case 2:
        return QT_TRANSLATE_NOOP("OnlineUserDialog", "Http seed");
    case 3:
        return QT_TRANSLATE_NOOP("OnlineUserDialog", "Bittorrent utp");
    default:
        return nullptr;
    }
}

int PeerRow::connectionTypeOf(const lt::peer_info &peer)
{
    // The uTP flag is looked at only for standard peers: with it set the result is 3, without it
    // 0.
    if (peer.connection_type == lt::peer_info::standard_bittorrent)
        return (peer.flags & lt::peer_info::utp_socket) ? 3 : 0;
    if (peer.connection_type == lt::peer_info::web_seed)
        return 1;
    if (peer.connection_type == lt::peer_info::http_seed)
        return 2;
    return -1;
}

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
        // get_peer_info throws on an invalid handle, so such a torrent is left out.
        if (!handle.is_valid())
            continue;
        const QSharedPointer<MovieFilePrivate> entry = engine.movieFile(hash);
        // A torrent without a movie entry still lists its peers, under a placeholder name.
        const QString fileName =
            entry && entry->info ? entry->info->path() : QStringLiteral("No Movie");
        // This call waits for the session's thread to answer, hence the filter on connected
        // torrents above.
        handle.get_peer_info(infos);
        for (const lt::peer_info &info : infos) {
            const QString address = QString::fromStdString(info.ip.address().to_string());
            peers.append(PeerRow::fromPeerInfo(info, fileName, engine.countryOf(address)));
        }
    }
    return peers;
}

} // namespace

bool startPeerPass(SessionStatusPass &pass, const TorrentManager &engine,
                   std::function<void(const QVector<PeerRow> &)> done)
{
    // Filled on the session's thread, read once the pass has ended.
    auto connected = std::make_shared<std::unordered_set<big_number>>();
    // The callbacks may run after this function has returned, so they share ownership of the set.
    // The engine is captured by reference and must outlive the pass.
    return pass.start(
        engine.session(), {},
        [connected](const lt::torrent_status &status) {
            if (status.num_connections > 0)
                connected->insert(status.info_hashes.v1);
        },
        [&engine, connected, done = std::move(done)] { done(connectedPeers(engine, *connected)); });
}
