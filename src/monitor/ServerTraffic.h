#pragma once

#include <QtGlobal>

class TorrentManager;

// What the server has moved since it started, as the status page and the tray show it:
// the torrents' payload totals and rates as the engine reports them, plus what the HTTP
// server sent and its rate. The HTTP server only counts bytes; its rate is the one the
// status figures take from that count every second, so that the window, the status command
// and the dashboard show the same rate.
//
// The torrents' figures come from the engine's record of what they moved (refresh), which
// costs the torrents that moved data, not a pass over every seed; a reading adds the HTTP
// server's figures to the sums of the last refresh.
class ServerTraffic
{
public:
    struct Figures
    {
        qint64 totalUpload = 0;
        qint64 totalDownload = 0;
        qint64 uploadRate = 0;
        qint64 downloadRate = 0;
    };

    // Takes the figures of the registered torrents anew.
    void refresh(const TorrentManager &manager);

    // httpSent: the body bytes sent by the HTTP server so far; httpRate: its upload rate in
    // bytes/s.
    Figures read(quint64 httpSent, qint64 httpRate) const;

private:
    // The torrents' part of the figures, as the last refresh summed it.
    Figures torrents;
};
