#include "views/TransferListWidget.h"

#include "torrent/TorrentManager.h"
#include "views/SessionStatusPass.h"
#include "views/TableModel.h"
#include "views/TransferItem.h"

#include <memory>
#include <unordered_map>

TransferListWidget::TransferListWidget(TorrentManager &engine, QWidget *parent)
    : TransferTablePage(engine, 180, 2000, parent)
{
}

void TransferListWidget::timeout()
{
    // A tick while the previous pass is still under way is skipped: the next one after it
    // shows fresh figures.
    if (!isVisible() || pass->isRunning())
        return;
    // Only the figures the rows show are copied out of the session, not whole statuses.
    auto figures = std::make_shared<std::vector<TransferItem>>();
    pass->start(
        manager.session(), lt::torrent_handle::query_accurate_download_counters,
        [figures](const lt::torrent_status &status) {
            figures->push_back(transferItemOf(status, QString()));
        },
        [this, figures] { showFigures(*figures); });
}

void TransferListWidget::showFigures(std::vector<TransferItem> &figures)
{
    // Hidden meanwhile: the first visible tick brings the page up to date.
    if (!isVisible())
        return;
    std::unordered_map<big_number, const TransferItem *> byHash;
    byHash.reserve(figures.size());
    for (const TransferItem &item : figures)
        byHash.emplace(item.hash, &item);

    model->setHashes(manager.torrentHashes());
    const QList<big_number> hashes = model->hashes();
    QVector<TransferItem> rows;
    rows.reserve(hashes.size());
    for (const big_number &hash : hashes) {
        const auto found = byHash.find(hash);
        TransferItem item;
        const Lookup result = lookup(hash, found == byHash.end() ? nullptr : found->second, &item);
        // The remaining rows keep their values until the next refresh.
        if (result == Lookup::Gone)
            break;
        if (result == Lookup::Found)
            rows.append(std::move(item));
    }
    model->updateRows(rows);
}
