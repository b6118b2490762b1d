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
    const TorrentStatusSnapshot snapshot(manager,
                                         lt::torrent_handle::query_accurate_download_counters);
    QVector<TransferItem> uploading;
    QList<big_number> hashes;
    const QList<big_number> registered = manager.torrentHashes();
    for (const big_number &hash : registered) {
        TransferItem item;
        const Lookup found = lookup(hash, snapshot, &item);
        // A torrent that vanished mid-way makes the whole list doubtful: keep the last one.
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
