#pragma once

#include "common/BigNumber.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include <memory>

namespace vexo::test {

// Writes config.ini with the download directory and the movie extensions, and drops the
// settings store so that the next reader sees them.
void writeEngineConfig(const QString &downloadDir, const QString &movieExts = "mp4,mkv,avi");

// One file of a torrent: its path relative to the torrent's root and its size.
using TorrentEntry = QPair<QString, qint64>;

struct TorrentRecipe
{
    QStringList trackers;
    QStringList webSeeds;
    int pieceSize = 64 * 1024;
};

// Creates a v1 torrent over files that already exist under parentDir (a single entry
// without a directory part is a single-file torrent) and writes it to torrentPath.
// Returns its info-hash; all zeros on failure.
big_number createTorrentFile(const QString &torrentPath, const QString &parentDir,
                             const QList<TorrentEntry> &entries, const TorrentRecipe &recipe = {});

// Settings of a session of the tests' own, beside the engine's: on 127.0.0.1 only, with
// every discovery mechanism off, and only errors as alerts.
lt::session_params loopbackSessionParams();

// A second BitTorrent peer, independent of the engine: its own session on 127.0.0.1 with
// every discovery mechanism off.
class PeerSession
{
public:
    PeerSession();
    // Starts downloading the torrent into savePath and connects to the given local port.
    lt::torrent_handle download(const QString &torrentPath, const QString &savePath,
                                int enginePort);

    lt::session session;
};

} // namespace vexo::test
