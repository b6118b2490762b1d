#include "views/ServerTraffic.h"

#include "torrent/TorrentManager.h"
#include "views/TorrentStatusSnapshot.h"

ServerTraffic::Figures ServerTraffic::read(TorrentManager *manager, quint64 httpSent)
{
    Figures figures;
    qint64 torrentUpload = 0;
    const TorrentStatusSnapshot snapshot(manager);
    const QList<big_number> hashes = manager->torrentHashes();
    for (const big_number &hash : hashes) {
        if (!manager->handle(hash).is_valid())
            continue;
        const lt::torrent_status *status = snapshot.find(hash);
        if (!status)
            continue;
        torrentUpload += status->total_payload_upload;
        figures.totalDownload += status->total_payload_download;
        figures.uploadRate += status->upload_payload_rate;
        figures.downloadRate += status->download_payload_rate;
    }
    figures.totalUpload = torrentUpload + qint64(httpSent);

    // Only the HTTP total is differenced: the torrent totals are already in the rates
    // above. The interval runs over the time nobody read the meter, too.
    if (!m_lastReading.isValid()) {
        m_lastReading.start();
        m_lastHttpSent = httpSent;
    }
    const qint64 seconds = m_lastReading.elapsed() / 1000;
    if (seconds > 0 && httpSent >= m_lastHttpSent)
        figures.uploadRate += qint64(httpSent - m_lastHttpSent) / seconds;
    if (seconds > 0 || httpSent < m_lastHttpSent) {
        m_lastReading.restart();
        m_lastHttpSent = httpSent;
    }
    return figures;
}
