#pragma once

#include "common/BigNumber.h"
#include "torrent/TorrentState.h"

#include <QString>
#include <QtGlobal>

#include <libtorrent/fwd.hpp>

// One row of the transfer table: a snapshot of a movie torrent's status. An empty item
// has an all-zero hash, a null name, zero numbers and the first state.
struct TransferItem
{
    big_number hash;
    // Full native path of the movie file.
    QString name;
    qint64 totalWantedDone = 0;
    qint64 totalWanted = 0;
    // Payload rates in bytes per second.
    int downloadRate = 0;
    int uploadRate = 0;
    bool paused = false;
    TorrentState state = TorrentState::QueuedForChecking;
    int seeds = 0;
    int peers = 0;

    bool operator==(const TransferItem &other) const
    {
        return hash == other.hash && name == other.name &&
               totalWantedDone == other.totalWantedDone && totalWanted == other.totalWanted &&
               downloadRate == other.downloadRate && uploadRate == other.uploadRate &&
               paused == other.paused && state == other.state && seeds == other.seeds &&
               peers == other.peers;
    }
    bool operator!=(const TransferItem &other) const { return !(*this == other); }
};

// The row of a movie torrent: its status (read with accurate download counters) and the
// movie file's full path.
TransferItem transferItemOf(const lt::torrent_status &status, const QString &moviePath);
