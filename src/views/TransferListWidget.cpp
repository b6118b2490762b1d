#include "views/TransferListWidget.h"

#include "torrent/TorrentManager.h"
#include "views/TableModel.h"
#include "views/TorrentStatusSnapshot.h"

TransferListWidget::TransferListWidget(TorrentManager &engine, QWidget *parent)
    : TransferTablePage(engine, 180, 2000, parent)
{
}

void TransferListWidget::timeout()
{
    if (!isVisible())
        return;
    model->setHashes(manager.torrentHashes());
    const TorrentStatusSnapshot snapshot(manager,
                                         lt::torrent_handle::query_accurate_download_counters);
    const QList<big_number> hashes = model->hashes();
    for (const big_number &hash : hashes) {
        TransferItem item;
        const Lookup found = lookup(hash, snapshot, &item);
        // The remaining rows keep their values until the next refresh.
        if (found == Lookup::Gone)
            break;
        if (found == Lookup::Found)
            model->updateRow(item);
    }
}
