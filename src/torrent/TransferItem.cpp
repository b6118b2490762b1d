#include "torrent/TransferItem.h"

#include "torrent/EngineHash.h"

#include <libtorrent/torrent_status.hpp>

namespace {

TorrentState stateOf(lt::torrent_status::state_t state)
{
    switch (state) {
#if TORRENT_ABI_VERSION == 1
    case lt::torrent_status::queued_for_checking:
        return TorrentState::QueuedForChecking;
    case lt::torrent_status::allocating:
        return TorrentState::Allocating;
#endif
    case lt::torrent_status::checking_files:
        return TorrentState::Checking;
    case lt::torrent_status::downloading_metadata:
        return TorrentState::DownloadingMetadata;
    case lt::torrent_status::downloading:
        return TorrentState::Downloading;
    case lt::torrent_status::finished:
        return TorrentState::Finished;
    case lt::torrent_status::seeding:
        return TorrentState::Seeding;
    case lt::torrent_status::checking_resume_data:
        return TorrentState::CheckingResumeData;
    default:
        return TorrentState::Unknown;
    }
}

} // namespace

TransferItem transferItemOf(const lt::torrent_status &status, const QString &moviePath)
{
    TransferItem item;
    item.hash = fromEngineHash(status.info_hashes.v1);
    item.name = moviePath;
    item.totalWantedDone = status.total_wanted_done;
    item.totalWanted = status.total_wanted;
    item.downloadRate = status.download_payload_rate;
    item.uploadRate = status.upload_payload_rate;
    item.paused = bool(status.flags & lt::torrent_flags::paused);
    item.state = stateOf(status.state);
    item.seeds = status.num_seeds;
    item.peers = status.num_peers;
    return item;
}
