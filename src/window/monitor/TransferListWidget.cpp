#include "window/monitor/TransferListWidget.h"

#include "monitor/TableModel.h"
#include "torrent/SessionStatusPass.h"
#include "torrent/TorrentManager.h"
#include "torrent/TransferItem.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Rows brought up to date per turn of the event loop: a few milliseconds of work.
constexpr int kRowsPerPortion = 4000;

} // namespace

// One refresh on its way into the rows: the figures of a pass, then the rows already
// shown in row order, then the newly registered torrents in registry order.
struct TransferListWidget::Refresh
{
    std::vector<TransferItem> figures;
    std::unordered_map<big_number, const TransferItem *> byHash;
    // The hashes every row will have once the refresh is over; the first `shown` of them
    // have rows already.
    QList<big_number> rows;
    int shown = 0;
    int next = 0;
};

TransferListWidget::TransferListWidget(TorrentManager &engine, QWidget *parent)
    : TransferTablePage(engine, 180, 2000, parent), pass(new SessionStatusPass(this))
{
}

TransferListWidget::~TransferListWidget() = default;

bool TransferListWidget::isRefreshing() const
{
    return pass->isRunning() || refresh;
}

void TransferListWidget::timeout()
{
    // A tick while the previous refresh is still under way is skipped: the next one after
    // it shows fresh figures.
    if (!isVisible() || isRefreshing())
        return;
    // Only the figures the rows show are copied out of the session, not whole statuses.
    pass->startTransfers(manager, [this](std::vector<TransferItem> &figures) {
        if (!isVisible())
            return;
        refresh = std::make_unique<Refresh>();
        refresh->figures = std::move(figures);
        refresh->byHash.reserve(refresh->figures.size());
        for (const TransferItem &item : refresh->figures)
            refresh->byHash.emplace(item.hash, &item);
        // Rows of torrents no longer registered leave at once; the rows of new ones are
        // appended with their figures as their portion comes.
        const QList<big_number> registered = manager.torrentHashes();
        const QList<big_number> shown = model->hashes();
        const std::unordered_set<big_number> present(shown.cbegin(), shown.cend());
        QList<big_number> arriving;
        for (const big_number &hash : registered) {
            if (present.count(hash) > 0)
                refresh->rows.append(hash);
            else
                arriving.append(hash);
        }
        model->setHashes(refresh->rows);
        refresh->rows = model->hashes();
        refresh->shown = int(refresh->rows.size());
        refresh->rows.append(arriving);
        model->reserveRows(int(refresh->rows.size()));
        showPortion();
    });
}

void TransferListWidget::showPortion()
{
    // Hidden meanwhile: the first visible tick brings the page up to date.
    if (!refresh || !isVisible()) {
        refresh.reset();
        return;
    }
    const int end = std::min(int(refresh->rows.size()), refresh->next + kRowsPerPortion);
    if (end > refresh->shown) {
        // The new torrents of this portion get their rows now, filled below.
        model->appendHashes(refresh->rows.mid(refresh->shown, end - refresh->shown));
        refresh->shown = end;
    }
    QVector<TransferItem> items;
    items.reserve(end - refresh->next);
    bool gone = false;
    for (; refresh->next < end; ++refresh->next) {
        const big_number &hash = refresh->rows.at(refresh->next);
        const auto found = refresh->byHash.find(hash);
        TransferItem item;
        const Lookup result =
            lookup(hash, found == refresh->byHash.end() ? nullptr : found->second, &item);
        // The remaining rows keep their values until the next refresh.
        if (result == Lookup::Gone) {
            gone = true;
            break;
        }
        if (result == Lookup::Found)
            items.append(std::move(item));
    }
    model->updateRows(items);
    if (gone || refresh->next >= refresh->rows.size()) {
        refresh.reset();
        return;
    }
    QMetaObject::invokeMethod(this, &TransferListWidget::showPortion, Qt::QueuedConnection);
}
