#include "views/ServerTraffic.h"

#include "torrent/TorrentManager.h"

#include <libtorrent/session_handle.hpp>
#include <libtorrent/torrent_status.hpp>

#include <unordered_set>

ServerTraffic::Figures ServerTraffic::read(TorrentManager *manager, quint64 httpSent)
{
    Figures figures;
    qint64 torrentUpload = 0;
    const QList<big_number> hashes = manager->torrentHashes();
    const std::unordered_set<big_number> registered(hashes.cbegin(), hashes.cend());
    // The sums are taken inside the session's own pass over its torrents and nothing is
    // copied out: with thousands of seeds a full status snapshot every refresh stalled the
    // window. The call returns only after the pass, so the captured sums are safe to use.
    manager->session().get_torrent_status(
        [&](const lt::torrent_status &status) {
            if (registered.count(status.info_hashes.v1) == 0)
                return false;
            torrentUpload += status.total_payload_upload;
            figures.totalDownload += status.total_payload_download;
            figures.uploadRate += status.upload_payload_rate;
            figures.downloadRate += status.download_payload_rate;
            return false;
        },
        {});
    figures.totalUpload = torrentUpload + qint64(httpSent);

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
