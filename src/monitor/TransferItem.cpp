/*
 * Copies one libtorrent status snapshot into the plain row value of the transfer table.
 */
#include "monitor/TransferItem.h"

#include <libtorrent/torrent_status.hpp>

TransferItem transferItemOf(const lt::torrent_status &status, const QString &moviePath)
{
    TransferItem item;
    item.hash = status.info_hashes.v1;
    // The row is named by the caller's path, not by the name the torrent carries.
    item.name = moviePath;
    item.totalWantedDone = status.total_wanted_done;
    item.totalWanted = status.total_wanted;
    item.downloadRate = status.download_payload_rate;
    item.uploadRate = status.upload_payload_rate;
    item.paused = bool(status.flags & lt::torrent_flags::paused);
    item.state = int(status.state);
    item.seeds = status.num_seeds;
    item.peers = status.num_peers;
    return item;
}
