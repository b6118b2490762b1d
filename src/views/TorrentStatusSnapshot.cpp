#include "views/TorrentStatusSnapshot.h"

#include "torrent/TorrentManager.h"

#include <libtorrent/session_handle.hpp>

TorrentStatusSnapshot::TorrentStatusSnapshot(const TorrentManager &manager,
                                             lt::status_flags_t flags)
    : statuses(manager.session().get_torrent_status([](const lt::torrent_status &) { return true; },
                                                    flags))
{
    byHash.reserve(statuses.size());
    for (std::size_t i = 0; i < statuses.size(); ++i)
        byHash.emplace(statuses[i].info_hashes.v1, i);
}

const lt::torrent_status *TorrentStatusSnapshot::find(const big_number &hash) const
{
    const auto found = byHash.find(hash);
    return found == byHash.end() ? nullptr : &statuses[found->second];
}
