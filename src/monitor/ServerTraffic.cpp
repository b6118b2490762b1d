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

ServerTraffic::Figures ServerTraffic::read(quint64 httpSent)
{
    Figures figures = torrents;
    figures.totalUpload += qint64(httpSent);

    // Only the HTTP total is differenced: the torrent totals are already in the rates
    // above. The interval runs over the time nobody read the meter, too.
    if (!lastReading.isValid()) {
        lastReading.start();
        lastHttpSent = httpSent;
    }
    const qint64 seconds = lastReading.elapsed() / 1000;
    if (seconds > 0 && httpSent >= lastHttpSent)
        figures.uploadRate += qint64(httpSent - lastHttpSent) / seconds;
    if (seconds > 0 || httpSent < lastHttpSent) {
        lastReading.restart();
        lastHttpSent = httpSent;
    }
    return figures;
}
