#pragma once

#include "common/BigNumber.h"

#include <QList>
#include <QtGlobal>

#include <libtorrent/fwd.hpp>

#include <unordered_set>

// What the registered torrents have moved, summed from their statuses one at a time as
// the session passes over its torrents, so that nothing is copied out of the session.
// Torrents of the session that are not registered are left out.
class TorrentTotals
{
public:
    explicit TorrentTotals(const QList<big_number> &registered);

    void add(const lt::torrent_status &status);
    // How many torrents are registered, whether the pass has reached them or not.
    int registeredCount() const { return int(registered.size()); }

    // Payload totals in bytes and rates in bytes per second.
    qint64 uploaded = 0;
    qint64 downloaded = 0;
    qint64 uploadRate = 0;
    qint64 downloadRate = 0;
    int seeding = 0;
    int peers = 0;

private:
    std::unordered_set<big_number> registered;
};
