/*
 * Keeps the engine's transfer sums from the last refresh and adds the HTTP server's upload figures
 * to them at each reading.
 */
#include "monitor/ServerTraffic.h"

#include "torrent/TorrentManager.h"

void ServerTraffic::refresh(const TorrentManager &manager)
{
    const TransferActivity::Totals totals = manager.transferTotals();
    torrents.totalUpload = totals.uploaded;
    torrents.totalDownload = totals.downloaded;
    torrents.uploadRate = totals.uploadRate;
    torrents.downloadRate = totals.downloadRate;
}

ServerTraffic::Figures ServerTraffic::read(quint64 httpSent, qint64 httpRate) const
{
    // Adding to a copy keeps repeated readings from counting the HTTP bytes twice.
    Figures figures = torrents;
    figures.totalUpload += qint64(httpSent);
    figures.uploadRate += httpRate;
    return figures;
}
