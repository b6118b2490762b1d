#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

class TorrentManager;

// What the server has moved since it started, as the status page and the tray show it:
// the torrents' payload totals and rates as the engine reports them, plus what the HTTP
// server sent. The HTTP server only counts bytes, so its rate is the growth of its total
// since the previous reading of the same meter.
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

    // httpSent: the body bytes sent by the HTTP server so far.
    Figures read(TorrentManager *manager, quint64 httpSent);

private:
    quint64 lastHttpSent = 0;
    QElapsedTimer lastReading;
};
