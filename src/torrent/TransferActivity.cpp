#include "torrent/TransferActivity.h"

#include "torrent/EngineHash.h"

namespace {

// The session updates a moving torrent once a second, and its updates are asked for
// several times a second: a torrent left out of every update for this long has stopped.
constexpr auto kStaleAfter = std::chrono::milliseconds(2500);

// Changes remembered for readers that come back later; one further back starts over.
constexpr size_t kJournalLength = 1 << 18;

} // namespace

void TransferActivity::update(const std::vector<lt::torrent_status> &changed, Clock::time_point now)
{
    for (const lt::torrent_status &status : changed)
        take(status, now);
    settle(now);
}

void TransferActivity::refresh(const std::vector<lt::torrent_status> &statuses,
                               Clock::time_point now)
{
    for (const lt::torrent_status &status : statuses) {
        const auto found = entries.find(fromEngineHash(status.info_hashes.v1));
        if (found != entries.end() && found->second.inSession)
            take(status, now);
    }
    settle(now);
}

void TransferActivity::take(const lt::torrent_status &status, Clock::time_point now)
{
    const big_number hash = fromEngineHash(status.info_hashes.v1);
    Entry &entry = entries[hash];
    count(entry, -1);
    const TransferItem before = entry.item;
    const bool wasMoving = entry.inSession && moving.count(hash) > 0 && fresh(entry, now);
    entry.item = transferItemOf(status, QString());
    entry.uploaded = status.total_payload_upload;
    entry.downloaded = status.total_payload_download;
    entry.seeding = status.is_seeding;
    entry.inSession = true;
    entry.seen = now;
    count(entry, 1);
    if (entry.item.uploadRate > 0 || entry.item.downloadRate > 0)
        moving.insert(hash);
    else
        moving.erase(hash);
    if (status.num_connections > 0)
        withConnections.insert(hash);
    else
        withConnections.erase(hash);
    // A row shown with its rates gone stale shows them again.
    if (entry.item != before || (!wasMoving && moving.count(hash) > 0))
        changed(hash);
}

void TransferActivity::added(const TransferItem &item)
{
    Entry &entry = entries[item.hash];
    if (entry.inSession)
        return;
    count(entry, -1);
    entry.item = item;
    entry.inSession = true;
    count(entry, 1);
    changed(item.hash);
}

void TransferActivity::forget(const big_number &hash)
{
    const auto found = entries.find(hash);
    if (found == entries.end())
        return;
    count(found->second, -1);
    moving.erase(hash);
    withConnections.erase(hash);
    if (found->second.registered) {
        // Still registered: what it moved no longer counts, but it is still counted.
        found->second = Entry();
        found->second.registered = true;
        count(found->second, 1);
    } else {
        entries.erase(found);
    }
    changed(hash);
}

void TransferActivity::setRegistered(const big_number &hash, bool registered)
{
    Entry &entry = entries[hash];
    if (entry.registered == registered)
        return;
    count(entry, -1);
    entry.registered = registered;
    count(entry, 1);
    if (!entry.registered && !entry.inSession)
        entries.erase(hash);
    changed(hash);
}

void TransferActivity::count(const Entry &entry, int sign)
{
    if (!entry.registered)
        return;
    kept.registered += sign;
    if (!entry.inSession)
        return;
    reportedSum += sign;
    kept.uploaded += sign * entry.uploaded;
    kept.downloaded += sign * entry.downloaded;
    kept.seeding += entry.seeding ? sign : 0;
    kept.peers += sign * entry.item.peers;
}

void TransferActivity::changed(const big_number &hash)
{
    if (journal.size() >= kJournalLength)
        journal.erase(journal.begin(), journal.begin() + kJournalLength / 2);
    journal.push_back(hash);
    ++journalEnd;
}

void TransferActivity::settle(Clock::time_point now)
{
    for (auto it = moving.begin(); it != moving.end();) {
        const auto entry = entries.find(*it);
        if (entry != entries.end() && fresh(entry->second, now)) {
            ++it;
            continue;
        }
        if (entry != entries.end())
            changed(*it);
        it = moving.erase(it);
    }
}

bool TransferActivity::changedSince(quint64 seen, Clock::time_point now,
                                    std::vector<big_number> *changed)
{
    settle(now);
    const quint64 journalBegin = journalEnd - journal.size();
    if (seen < journalBegin || seen > journalEnd)
        return false;
    changed->assign(journal.begin() + qsizetype(seen - journalBegin), journal.end());
    return true;
}

std::vector<TransferItem> TransferActivity::uploading(Clock::time_point now) const
{
    std::vector<TransferItem> result;
    for (const big_number &hash : moving) {
        const auto entry = entries.find(hash);
        if (entry != entries.end() && entry->second.item.uploadRate > 0 &&
            fresh(entry->second, now))
            result.push_back(entry->second.item);
    }
    return result;
}

TransferActivity::Totals TransferActivity::figuresOf(const big_number &hash,
                                                     Clock::time_point now) const
{
    const auto entry = entries.find(hash);
    if (entry == entries.end() || !entry->second.inSession)
        return {};
    Totals figures;
    figures.uploaded = entry->second.uploaded;
    figures.downloaded = entry->second.downloaded;
    if (fresh(entry->second, now)) {
        figures.uploadRate = entry->second.item.uploadRate;
        figures.downloadRate = entry->second.item.downloadRate;
    }
    return figures;
}

std::optional<TransferItem> TransferActivity::itemOf(const big_number &hash,
                                                     Clock::time_point now) const
{
    const auto entry = entries.find(hash);
    if (entry == entries.end() || !entry->second.inSession)
        return std::nullopt;
    TransferItem item = entry->second.item;
    if (!fresh(entry->second, now))
        item.uploadRate = item.downloadRate = 0;
    return item;
}

TransferActivity::Totals TransferActivity::totals(Clock::time_point now) const
{
    Totals sum;
    sum.uploaded = kept.uploaded;
    sum.downloaded = kept.downloaded;
    for (const big_number &hash : moving) {
        const auto entry = entries.find(hash);
        if (entry == entries.end() || !entry->second.registered || !fresh(entry->second, now))
            continue;
        sum.uploadRate += entry->second.item.uploadRate;
        sum.downloadRate += entry->second.item.downloadRate;
    }
    return sum;
}

TorrentTotals TransferActivity::sums(Clock::time_point now) const
{
    const Totals moved = totals(now);
    TorrentTotals sums = kept;
    sums.uploadRate = moved.uploadRate;
    sums.downloadRate = moved.downloadRate;
    return sums;
}

std::vector<big_number> TransferActivity::connected() const
{
    return {withConnections.cbegin(), withConnections.cend()};
}

bool TransferActivity::fresh(const Entry &entry, Clock::time_point now)
{
    // The limit is inclusive: an entry seen at 10.0 s is still fresh at 12.5 s and stale after
    // that.
    return now - entry.seen <= kStaleAfter;
}
