#pragma once

#include <QtGlobal>

// What the registered torrents have moved and how many of them seed to how many peers.
struct TorrentTotals
{
    // How many torrents are registered, whether the session has reported them or not.
    int registeredCount() const { return registered; }

    int registered = 0;
    // Payload totals in bytes and rates in bytes per second.
    qint64 uploaded = 0;
    qint64 downloaded = 0;
    qint64 uploadRate = 0;
    qint64 downloadRate = 0;
    int seeding = 0;
    int peers = 0;
};
