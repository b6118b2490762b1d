#include "torrent/UploadActivity.h"

namespace {

// The session updates a moving torrent once a second, and its updates are asked for
// several times a second: a torrent left out of every update for this long has stopped.
constexpr auto kStaleAfter = std::chrono::milliseconds(2500);

} // namespace

void UploadActivity::update(const std::vector<lt::torrent_status> &changed, Clock::time_point now)
{
    for (const lt::torrent_status &status : changed) {
        const big_number hash = status.info_hashes.v1;
        if (status.upload_payload_rate > 0)
            entries.insert_or_assign(hash, Entry{status, now});
        else
            entries.erase(hash);
    }
    // Removed torrents and torrents that stopped silently do not stay for good.
    for (auto it = entries.begin(); it != entries.end();)
        it = fresh(it->second, now) ? std::next(it) : entries.erase(it);
}

std::vector<lt::torrent_status> UploadActivity::uploading(Clock::time_point now) const
{
    std::vector<lt::torrent_status> result;
    for (const auto &[hash, entry] : entries) {
        if (fresh(entry, now))
            result.push_back(entry.status);
    }
    return result;
}

bool UploadActivity::fresh(const Entry &entry, Clock::time_point now) const
{
    return now - entry.seen <= kStaleAfter;
}
