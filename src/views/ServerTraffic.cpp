#include "views/ServerTraffic.h"

#include "torrent/TorrentManager.h"
#include "torrent/TorrentTotals.h"

#include <libtorrent/session_handle.hpp>
#include <libtorrent/torrent_status.hpp>

#include <memory>

void ServerTraffic::refresh(const TorrentManager &manager, std::function<void()> ready)
{
    if (pass.isRunning())
        return;
    auto totals = std::make_shared<TorrentTotals>(manager.torrentHashes());
    // The sums are taken inside the session's own pass over its torrents and nothing is
    // copied out; the pass is waited for off the GUI thread, which at start-up, with tens
    // of thousands of seeds being added, would otherwise stand still for seconds.
    pass.start(
        manager.session(), {}, [totals](const lt::torrent_status &status) { totals->add(status); },
        [this, totals, ready = std::move(ready)] {
            torrents.totalUpload = totals->uploaded;
            torrents.totalDownload = totals->downloaded;
            torrents.uploadRate = totals->uploadRate;
            torrents.downloadRate = totals->downloadRate;
            if (ready)
                ready();
        });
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
