#pragma once

#include "common/BigNumber.h"

#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>

#include <functional>
#include <unordered_map>
#include <vector>

class TorrentManager;

// The status of every torrent in the engine's session, read in one round trip to the
// session's thread. A page that shows thousands of torrents asks once per refresh instead
// of once per torrent.
class TorrentStatusSnapshot
{
public:
    explicit TorrentStatusSnapshot(const TorrentManager &manager, lt::status_flags_t flags = {});
    // Only the torrents for which wanted is true; it runs on the session's thread while
    // the caller waits. A page that shows a few of thousands of torrents copies only those.
    TorrentStatusSnapshot(const TorrentManager &manager,
                          const std::function<bool(const lt::torrent_status &)> &wanted,
                          lt::status_flags_t flags = {});

    // The info-hashes of the torrents held, in hash order.
    std::vector<big_number> hashes() const;

    // The status of the torrent with this info-hash; null when the session does not have
    // it.
    const lt::torrent_status *find(const big_number &hash) const;

private:
    void index();

    std::vector<lt::torrent_status> statuses;
    std::unordered_map<big_number, std::size_t> byHash;
};
