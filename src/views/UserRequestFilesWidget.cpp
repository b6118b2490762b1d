#include "views/UserRequestFilesWidget.h"

#include "torrent/TorrentManager.h"
#include "views/TableModel.h"
#include "views/TorrentStatusSnapshot.h"

#include <QVector>

UserRequestFilesWidget::UserRequestFilesWidget(TorrentManager &engine, QWidget *parent)
    : TransferTablePage(engine, 0, 1500, parent)
{
}

void UserRequestFilesWidget::timeout()
{
    if (!isVisible())
        return;
    // Only the torrents uploading right now are copied out of the session: with thousands of
    // published movies and nobody watching, a status of each would cost far more than the
    // rows shown.
    const TorrentStatusSnapshot snapshot(
        manager, [](const lt::torrent_status &status) { return status.upload_payload_rate > 0; },
        lt::torrent_handle::query_accurate_download_counters);
    QVector<TransferItem> uploading;
    QList<big_number> hashes;
    // In hash order, as the registry lists them.
    for (const big_number &hash : snapshot.hashes()) {
        // Torrents of the session that are not registered movie torrents are not shown.
        if (!manager.handle(hash).is_valid())
            continue;
        TransferItem item;
        const Lookup found = lookup(hash, snapshot, &item);
        if (found == Lookup::Gone)
            return;
        if (found == Lookup::Found && item.uploadRate > 0) {
            uploading.append(item);
            hashes.append(hash);
        }
    }
    model->setHashes(hashes);
    for (const TransferItem &item : qAsConst(uploading))
        model->updateRow(item);
}
