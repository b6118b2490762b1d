#pragma once

#include "common/BigNumber.h"
#include "torrent/RemoveFlags.h"

#include <QList>

#include <libtorrent/fwd.hpp>

// The torrents the session was asked to remove and has not confirmed yet, and the end of the
// session, which takes its torrents out a batch at a time.
class TorrentRemovals
{
public:
    explicit TorrentRemovals(lt::session &session);

    // Asks the session to remove the torrent; it counts as being removed until confirmed.
    void remove(const lt::torrent_handle &handle, RemoveFlags flags);
    bool isRemoving(const big_number &hash) const { return removing.contains(hash); }
    // The session reported one removal of the torrent.
    void confirmed(const big_number &hash) { removing.removeOne(hash); }
    // Forgets the removals the session has finished although their confirmation was lost.
    void reconcile();

    // Takes every torrent out of the session before the session ends; their files and
    // resume data stay as they are.
    void removeAllInBatches();

private:
    lt::session &session;
    // Hashes whose removal the session has not confirmed; a hash removed twice is listed
    // twice.
    QList<big_number> removing;
};
