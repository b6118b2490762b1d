#include "torrent/TorrentTotals.h"

#include "torrent/EngineHash.h"

#include <libtorrent/torrent_status.hpp>

TorrentTotals::TorrentTotals(const QList<big_number> &registered)
    : registered(registered.cbegin(), registered.cend())
{
}

void TorrentTotals::add(const lt::torrent_status &status)
{
    if (registered.count(fromEngineHash(status.info_hashes.v1)) == 0)
        return;
    if (status.is_seeding)
        ++seeding;
    peers += status.num_peers;
    uploadRate += status.upload_payload_rate;
    downloadRate += status.download_payload_rate;
    uploaded += status.total_payload_upload;
    downloaded += status.total_payload_download;
}
