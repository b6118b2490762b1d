#include "torrent/TorrentRemovals.h"

#include "torrent/EngineHash.h"
#include "torrent/SessionAnswers.h"

#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>

#include <vector>

namespace {

// Torrents taken out of the session together when it ends.
constexpr std::size_t kRemovalBatch = 100;

lt::remove_flags_t sessionFlags(RemoveFlags flags)
{
    lt::remove_flags_t result;
    if (flags.testFlag(RemoveFlag::DeleteFiles))
        result |= lt::session::delete_files;
    return result;
}

} // namespace

TorrentRemovals::TorrentRemovals(lt::session &session) : session(session) {}

void TorrentRemovals::remove(const lt::torrent_handle &handle, RemoveFlags flags)
{
    const big_number hash = fromEngineHash(handle.info_hashes().v1);
    session.remove_torrent(handle, sessionFlags(flags));
    removing.append(hash);
}

void TorrentRemovals::reconcile()
{
    const QList<big_number> pending = removing;
    for (const big_number &hash : pending) {
        if (!session.find_torrent(toEngineHash(hash)).is_valid())
            removing.removeAll(hash);
    }
}

void TorrentRemovals::removeAllInBatches()
{
    // Ending the session would stop all its torrents in one go, and libtorrent's cost of
    // stopping torrents together grows with the square of their number. Taken out of the
    // session a batch at a time, each batch costs the same. Only the session forgets them.
    const std::vector<lt::torrent_handle> handles = session.get_torrents();
    for (std::size_t first = 0; first < handles.size(); first += kRemovalBatch) {
        const std::size_t end = std::min(handles.size(), first + kRemovalBatch);
        int left = 0;
        for (std::size_t i = first; i < end; ++i) {
            session.remove_torrent(handles[i]);
            ++left;
        }
        const bool answered = awaitSessionAnswers(session, left, [&left](lt::alert *alert) {
            if (!lt::alert_cast<lt::torrent_removed_alert>(alert))
                return false;
            --left;
            return true;
        });
        if (!answered)
            return;
    }
}
