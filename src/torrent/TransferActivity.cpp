#include "torrent/TransferActivity.h"

#include "torrent/EngineHash.h"

namespace {

// The session updates a moving torrent once a second, and its updates are asked for
// several times a second: a torrent left out of every update for this long has stopped.
constexpr auto kStaleAfter = std::chrono::milliseconds(2500);

} // namespace

void TransferActivity::update(const std::vector<lt::torrent_status> &changed, Clock::time_point now)
{
    for (const lt::torrent_status &status : changed) {
        const big_number hash = fromEngineHash(status.info_hashes.v1);
        Entry entry;
        entry.figures.uploaded = status.total_payload_upload;
        entry.figures.downloaded = status.total_payload_download;
        entry.figures.uploadRate = status.upload_payload_rate;
        entry.figures.downloadRate = status.download_payload_rate;
        entry.seen = now;
        if (status.upload_payload_rate > 0)
            uploadingStatus.insert_or_assign(hash, status);
        else
            uploadingStatus.erase(hash);
        if (entry.figures.uploaded == 0 && entry.figures.downloaded == 0 &&
            entry.figures.uploadRate <= 0 && entry.figures.downloadRate <= 0)
            entries.erase(hash);
        else
            entries.insert_or_assign(hash, entry);
    }
    // Statuses of torrents that stopped without a last update do not pile up.
    for (auto it = uploadingStatus.begin(); it != uploadingStatus.end();) {
        const auto entry = entries.find(it->first);
        it = entry != entries.end() && fresh(entry->second, now) ? std::next(it)
                                                                 : uploadingStatus.erase(it);
    }
}

void TransferActivity::forget(const big_number &hash)
{
    entries.erase(hash);
    uploadingStatus.erase(hash);
}

std::vector<lt::torrent_status> TransferActivity::uploading(Clock::time_point now) const
{
    std::vector<lt::torrent_status> result;
    for (const auto &[hash, status] : uploadingStatus) {
        const auto entry = entries.find(hash);
        if (entry != entries.end() && fresh(entry->second, now))
            result.push_back(status);
    }
    return result;
}

TransferActivity::Totals TransferActivity::figuresOf(const big_number &hash,
                                                     Clock::time_point now) const
{
    const auto entry = entries.find(hash);
    if (entry == entries.end())
        return {};
    Totals figures = entry->second.figures;
    if (!fresh(entry->second, now))
        figures.uploadRate = figures.downloadRate = 0;
    return figures;
}

TransferActivity::Totals
TransferActivity::totals(Clock::time_point now,
                         const std::function<bool(const big_number &)> &counted) const
{
    Totals sum;
    for (const auto &[hash, entry] : entries) {
        if (!counted(hash))
            continue;
        sum.uploaded += entry.figures.uploaded;
        sum.downloaded += entry.figures.downloaded;
        if (fresh(entry, now)) {
            sum.uploadRate += entry.figures.uploadRate;
            sum.downloadRate += entry.figures.downloadRate;
        }
    }
    return sum;
}

bool TransferActivity::fresh(const Entry &entry, Clock::time_point now)
{
    return now - entry.seen <= kStaleAfter;
}
