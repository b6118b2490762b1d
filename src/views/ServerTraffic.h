#pragma once

#include "views/SessionStatusPass.h"

#include <QElapsedTimer>
#include <QtGlobal>

#include <functional>

class TorrentManager;

// What the server has moved since it started, as the status page and the tray show it:
// the torrents' payload totals and rates as the engine reports them, plus what the HTTP
// server sent. The HTTP server only counts bytes, so its rate is the growth of its total
// since the previous reading of the same meter.
//
// The torrents' figures are summed off the GUI thread (refresh); a reading adds the HTTP
// server's bytes to the sums of the last refresh that ended.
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

    // Sums the figures of the registered torrents anew; ready runs on the calling thread
    // once they are in. Nothing while a refresh is still under way.
    void refresh(const TorrentManager &manager, std::function<void()> ready);

    // httpSent: the body bytes sent by the HTTP server so far.
    Figures read(quint64 httpSent);

private:
    // The torrents' part of the figures, as the last refresh summed it.
    Figures torrents;
    SessionStatusPass pass;
    quint64 lastHttpSent = 0;
    QElapsedTimer lastReading;
};
