#include "window/monitor/TransferListWidget.h"

#include "monitor/TableModel.h"
#include "torrent/TorrentManager.h"
#include "torrent/TransferItem.h"

#include <QPointer>

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace {

// Rows brought up to date per turn of the event loop: a few milliseconds of work.
constexpr int kRowsPerPortion = 4000;

} // namespace

// One refresh on its way into the rows: the torrents to look at, every registered one when
// the rows are filled anew, otherwise those changed since the last refresh.
struct TransferListWidget::Refresh
{
    std::vector<big_number> hashes;
    size_t next = 0;
    // The rows of torrents that have none yet, appended at once when the refresh ends: a
    // view lays out every row again after each insertion.
    QVector<TransferItem> arriving;
    // The engine's count of changes once this refresh is shown.
    quint64 changes = 0;
};

TransferListWidget::TransferListWidget(TorrentManager &engine, QWidget *parent)
    : TransferTablePage(engine, 180, 2000, parent)
{
}

TransferListWidget::~TransferListWidget() = default;

bool TransferListWidget::isRefreshing() const
{
    return waiting || refresh;
}

void TransferListWidget::timeout()
{
    // A tick while the previous refresh is still under way is skipped: the next one after
    // it shows fresh figures.
    if (!isVisible() || isRefreshing())
        return;
    if (!manager.transfersReported()) {
        // A torrent registered before the session's word of its adding was taken in has no
        // figures yet: the rows wait for the figures that have it.
        waiting = true;
        manager.whenCurrent([page = QPointer<TransferListWidget>(this)] {
            if (page) {
                page->waiting = false;
                page->startRefresh();
            }
        });
        return;
    }
    startRefresh();
}

void TransferListWidget::startRefresh()
{
    if (!isVisible())
        return;
    refresh = std::make_unique<Refresh>();
    if (!filled || !manager.transferChangesSince(shownChanges, &refresh->hashes)) {
        // Rows of torrents no longer registered leave at once; the rows of the others are
        // brought up to date, and those of new ones appended, as their portion comes.
        const QList<big_number> registered = manager.torrentHashes();
        if (model->rowCount() > 0) {
            const std::unordered_set<big_number> listed(registered.cbegin(), registered.cend());
            QList<big_number> staying;
            for (const big_number &hash : model->hashes()) {
                if (listed.count(hash) > 0)
                    staying.append(hash);
            }
            model->setHashes(staying);
        }
        refresh->hashes.assign(registered.cbegin(), registered.cend());
    } else {
        // A torrent changed several times is looked at once.
        std::unordered_set<big_number> seen;
        refresh->hashes.erase(
            std::remove_if(refresh->hashes.begin(), refresh->hashes.end(),
                           [&seen](const big_number &hash) { return !seen.insert(hash).second; }),
            refresh->hashes.end());
    }
    refresh->changes = manager.transferChangeCount();
    // The rows come on the next turn of the event loop, a portion at a time.
    QMetaObject::invokeMethod(this, &TransferListWidget::showPortion, Qt::QueuedConnection);
}

void TransferListWidget::showPortion()
{
    // Hidden meanwhile: the first visible tick fills the page anew.
    if (!refresh || !isVisible()) {
        refresh.reset();
        filled = false;
        return;
    }
    const size_t end = std::min(refresh->hashes.size(), refresh->next + kRowsPerPortion);
    QVector<TransferItem> items;
    std::unordered_set<big_number> leaving;
    for (; refresh->next < end; ++refresh->next) {
        const big_number &hash = refresh->hashes.at(refresh->next);
        const std::optional<TorrentManager::RegisteredMovie> movie = manager.registeredMovie(hash);
        const std::optional<TransferItem> figures = manager.transferItem(hash);
        // A torrent that carries no movie file, or that the session has not reported yet,
        // has no row.
        if (!movie || !movie->inSession || !movie->hasMovie || !figures) {
            if (model->hasRow(hash))
                leaving.insert(hash);
            continue;
        }
        TransferItem item = *figures;
        item.name = movie->path;
        (model->hasRow(hash) ? items : refresh->arriving).append(std::move(item));
    }
    if (!leaving.empty()) {
        QList<big_number> staying;
        for (const big_number &hash : model->hashes()) {
            if (leaving.count(hash) == 0)
                staying.append(hash);
        }
        model->setHashes(staying);
    }
    model->updateRows(items);
    if (refresh->next >= refresh->hashes.size()) {
        model->appendRows(refresh->arriving);
        shownChanges = refresh->changes;
        filled = true;
        refresh.reset();
        return;
    }
    QMetaObject::invokeMethod(this, &TransferListWidget::showPortion, Qt::QueuedConnection);
}
