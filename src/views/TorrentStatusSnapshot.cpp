/*
 * Copies the statuses out of the session once, then answers lookups from that copy through a map
 * from hash to position. Both constructors fill the vector before they build the map, and no
 * method here changes either afterwards, so the stored positions stay right.
 */
#include "views/TorrentStatusSnapshot.h"

#include "torrent/TorrentManager.h"

#include <libtorrent/session_handle.hpp>

#include <algorithm>

TorrentStatusSnapshot::TorrentStatusSnapshot(const TorrentManager &manager,
                                             lt::status_flags_t flags)
    : statuses(manager.session().get_torrent_status([](const lt::torrent_status &) { return true; },
                                                    flags))
{
    index();
}

TorrentStatusSnapshot::TorrentStatusSnapshot(
    const TorrentManager &manager, const std::function<bool(const lt::torrent_status &)> &wanted,
    lt::status_flags_t flags)
    : statuses(manager.session().get_torrent_status(wanted, flags))
{
    index();
}

void TorrentStatusSnapshot::index()
{
    byHash.reserve(statuses.size());
    // emplace keeps the first entry of a hash: of two statuses with equal v1 hashes find returns
    // the earlier, while hashes lists both.
    for (std::size_t i = 0; i < statuses.size(); ++i)
        byHash.emplace(statuses[i].info_hashes.v1, i);
}

const lt::torrent_status *TorrentStatusSnapshot::find(const big_number &hash) const
{
    const auto found = byHash.find(hash);
    return found == byHash.end() ? nullptr : &statuses[found->second];
}

std::vector<big_number> TorrentStatusSnapshot::hashes() const
{
    std::vector<big_number> result;
    result.reserve(statuses.size());
    for (const lt::torrent_status &status : statuses)
        result.push_back(status.info_hashes.v1);
    std::sort(result.begin(), result.end());
    return result;
}
