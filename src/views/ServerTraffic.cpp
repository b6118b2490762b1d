#include "views/ServerTraffic.h"

#include "torrent/TorrentManager.h"

#include <libtorrent/session_handle.hpp>
#include <libtorrent/torrent_status.hpp>

#include <memory>
#include <unordered_set>

void ServerTraffic::refresh(const TorrentManager &manager, std::function<void()> ready)
{
    if (pass.isRunning())
        return;
    struct Sums
    {
        std::unordered_set<big_number> registered;
        Figures figures;
    };
    auto sums = std::make_shared<Sums>();
    const QList<big_number> hashes = manager.torrentHashes();
    sums->registered.insert(hashes.cbegin(), hashes.cend());
    // The sums are taken inside the session's own pass over its torrents and nothing is
    // copied out; the pass is waited for off the GUI thread, which at start-up, with tens
    // of thousands of seeds being added, would otherwise stand still for seconds.
    pass.start(
        manager.session(), {},
        [sums](const lt::torrent_status &status) {
            if (sums->registered.count(status.info_hashes.v1) == 0)
                return;
            sums->figures.totalUpload += status.total_payload_upload;
            sums->figures.totalDownload += status.total_payload_download;
            sums->figures.uploadRate += status.upload_payload_rate;
            sums->figures.downloadRate += status.download_payload_rate;
        },
        [this, sums, ready = std::move(ready)] {
            torrents = sums->figures;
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
