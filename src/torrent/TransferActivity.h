#pragma once

#include "common/BigNumber.h"

#include <QtGlobal>

#include <libtorrent/torrent_status.hpp>

#include <chrono>
#include <functional>
#include <unordered_map>
#include <vector>

// What the torrents have moved, kept from the session's state updates. An update carries
// only the torrents whose status changed since the one before, and a torrent that moves
// data changes every second, so the pages that show transfers read them here in time
// proportional to the torrents that moved, however many the session seeds. A torrent that
// never moved a byte is not kept: its figures are all zero.
class TransferActivity
{
public:
    using Clock = std::chrono::steady_clock;

    // Payload totals in bytes (since each torrent last started) and rates in bytes per
    // second.
    struct Totals
    {
        qint64 uploaded = 0;
        qint64 downloaded = 0;
        qint64 uploadRate = 0;
        qint64 downloadRate = 0;
    };

    // One state update from the session, taken at now.
    void update(const std::vector<lt::torrent_status> &changed, Clock::time_point now);
    // The torrent left the session.
    void forget(const big_number &hash);

    // The torrents whose last update showed a payload upload rate above zero, unless they
    // have not been updated since: the session stops updating a torrent once its rate is
    // back to zero, sometimes without a last update that says so.
    std::vector<lt::torrent_status> uploading(Clock::time_point now) const;

    // One torrent's figures: zeros for one that never moved data, rates zero when it has
    // not been updated lately, as below.
    Totals figuresOf(const big_number &hash, Clock::time_point now) const;

    // The sums over the torrents for which counted is true; rates of torrents not updated
    // lately count as zero, as above.
    Totals totals(Clock::time_point now,
                  const std::function<bool(const big_number &)> &counted) const;

private:
    struct Entry
    {
        Totals figures;
        Clock::time_point seen;
    };

    static bool fresh(const Entry &entry, Clock::time_point now);

    // Every torrent that moved data since it started, with its latest figures.
    std::unordered_map<big_number, Entry> entries;
    // The whole status of each torrent uploading as of its latest update, for the pages that
    // list them: a few of the torrents, so the size of a status is no concern.
    std::unordered_map<big_number, lt::torrent_status> uploadingStatus;
};
