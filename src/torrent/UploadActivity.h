#pragma once

#include "common/BigNumber.h"

#include <libtorrent/torrent_status.hpp>

#include <chrono>
#include <unordered_map>
#include <vector>

// The torrents that are uploading now, kept from the session's state updates. An update
// carries only the torrents whose status changed since the one before, and a torrent that
// moves data changes every second, so a page that lists the uploading torrents reads them
// here in time proportional to what it shows, however many torrents the session seeds.
class UploadActivity
{
public:
    using Clock = std::chrono::steady_clock;

    // One state update from the session, taken at now.
    void update(const std::vector<lt::torrent_status> &changed, Clock::time_point now);

    // The torrents whose last update showed a payload upload rate above zero, unless they
    // have not been updated since: the session stops updating a torrent once its rate is
    // back to zero, sometimes without a last update that says so.
    std::vector<lt::torrent_status> uploading(Clock::time_point now) const;

private:
    struct Entry
    {
        lt::torrent_status status;
        Clock::time_point seen;
    };

    bool fresh(const Entry &entry, Clock::time_point now) const;

    std::unordered_map<big_number, Entry> entries;
};
