#pragma once

#include "common/BigNumber.h"
#include "torrent/TorrentTotals.h"
#include "torrent/TransferItem.h"

#include <QtGlobal>

#include <libtorrent/torrent_status.hpp>

#include <chrono>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The figures of every torrent in the session, kept from the session's state updates and
// from the alerts that add and remove torrents, with their sums over the registered
// torrents kept as they change. An update carries only the torrents whose status changed
// since the one before, so keeping them costs what changed, and every answer about the
// torrents (the status figures, the transfer pages, the peers) reads them here instead of
// having the session pass over tens of thousands of statuses.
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
    // Statuses asked for one by one, taken at now: those of torrents that left the session
    // meanwhile are not taken.
    void refresh(const std::vector<lt::torrent_status> &statuses, Clock::time_point now);
    // The torrent joined the session, with the figures known of it before its first update.
    void added(const TransferItem &item);
    // The torrent left the session.
    void forget(const big_number &hash);
    // The torrent was registered as a movie torrent, or no longer is: only registered
    // torrents count in the sums.
    void setRegistered(const big_number &hash, bool registered);

    // The torrents whose last update showed a payload upload rate above zero, unless they
    // have not been updated since: the session stops updating a torrent once its rate is
    // back to zero, sometimes without a last update that says so. Rows without a name.
    std::vector<TransferItem> uploading(Clock::time_point now) const;

    // One torrent's figures: zeros for one that never moved data, rates zero when it has
    // not been updated lately, as below.
    Totals figuresOf(const big_number &hash, Clock::time_point now) const;
    // The row of a torrent of the session, without a name and with rates zero when it has
    // not been updated lately; none for a torrent the session has not reported.
    std::optional<TransferItem> itemOf(const big_number &hash, Clock::time_point now) const;

    // The sums over the registered torrents; rates of torrents not updated lately count as
    // zero, as above. Costs the torrents that are moving data.
    Totals totals(Clock::time_point now) const;
    // The same sums with the number of seeds and peers and of registered torrents.
    TorrentTotals sums(Clock::time_point now) const;

    // Whether every registered torrent has been reported by the session: a torrent added
    // since the last update has no figures yet.
    bool allReported() const { return reportedSum == kept.registered; }

    // The torrents of the session with at least one connection, in no particular order.
    std::vector<big_number> connected() const;

    // Changes to the rows are counted; a reader keeps the count it has seen and asks for
    // what changed since. False when that is too far back to tell: the reader starts over.
    quint64 changeCount() const { return journalEnd; }
    bool changedSince(quint64 seen, Clock::time_point now, std::vector<big_number> *changed);

private:
    struct Entry
    {
        TransferItem item;
        qint64 uploaded = 0;
        qint64 downloaded = 0;
        bool seeding = false;
        // Reported by the session; false for a registered torrent not in the session (yet).
        bool inSession = false;
        bool registered = false;
        Clock::time_point seen;
    };

    static bool fresh(const Entry &entry, Clock::time_point now);
    void take(const lt::torrent_status &status, Clock::time_point now);
    // Adds (sign 1) or takes away (-1) the entry's share of the kept sums.
    void count(const Entry &entry, int sign);
    void changed(const big_number &hash);
    // Rates of torrents no longer updated stop counting; their rows change.
    void settle(Clock::time_point now);

    std::unordered_map<big_number, Entry> entries;
    // The torrents whose latest update showed a payload rate above zero: a few of the
    // torrents, so that summing their rates is cheap.
    std::unordered_set<big_number> moving;
    std::unordered_set<big_number> withConnections;
    // The sums over the registered entries but the rates, which count only while fresh.
    TorrentTotals kept;
    // Registered torrents the session has reported.
    int reportedSum = 0;
    // The hashes of the rows changed, the last one the change numbered journalEnd.
    std::vector<big_number> journal;
    quint64 journalEnd = 0;
};
