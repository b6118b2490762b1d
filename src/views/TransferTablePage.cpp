/*
 * Builds the table shared by the pages that list torrents: model, view, delegate and a repeating
 * timer. Timer ticks and show events both lead to timeout, which the derived pages override to
 * gather their figures. For one hash, lookup then yields a filled row or the reason there is none.
 */
#include "views/TransferTablePage.h"

#include "torrent/MovieFilePrivate.h"
#include "torrent/TorrentManager.h"
#include "views/TableModel.h"
#include "views/TorrentStatusSnapshot.h"
#include "views/TransferListDelegate.h"

#include <QHeaderView>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

TransferTablePage::TransferTablePage(TorrentManager &engine, int progressWidth, int interval,
                                     QWidget *parent)
    : QWidget(parent), model(new TableModel(this)), delegate(new TransferListDelegate(this)),
      view(new QTreeView(this)), timer(new QTimer(this)), manager(engine)
{
    view->setItemDelegate(delegate);
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setRootIsDecorated(false);
    view->setColumnWidth(0, 150);
    // Views clamp a width of 0 to their minimum section size; hide such a column instead.
    if (progressWidth > 0)
        view->setColumnWidth(2, progressWidth);
    else
        view->setColumnHidden(2, true);
    // Column 1 keeps the view's default width.
    for (int column = 3; column < model->columnCount(); ++column)
        view->setColumnWidth(column, 70);
    // The pages offer no menu: a right click is taken by the view and goes no further.
    view->setContextMenuPolicy(Qt::CustomContextMenu);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 25, 0, 0);
    layout->addWidget(view);

    // The first tick comes from the event loop, after construction, and so reaches the derived
    // page's override.
    connect(timer, &QTimer::timeout, this, &TransferTablePage::timeout);
    timer->start(interval);
}

void TransferTablePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Fills the page at once instead of leaving old rows until the next tick.
    timeout();
}

TransferTablePage::Lookup TransferTablePage::lookup(const big_number &hash,
                                                    const TorrentStatusSnapshot &snapshot,
                                                    TransferItem *item) const
{
    // Gone is kept apart from NoMovie because callers stop their pass on Gone but merely leave out
    // a row on NoMovie. The item is written only when Found is returned.
    if (!manager.handle(hash).is_valid())
        return Lookup::Gone;
    const QSharedPointer<MovieFilePrivate> entry = manager.movieFile(hash);
    if (!entry || !entry->info || entry->info->index < 0)
        return Lookup::NoMovie;
    // The snapshot is taken separately from the handle check, so a registered torrent can still be
    // absent from it.
    const lt::torrent_status *status = snapshot.find(hash);
    if (!status)
        return Lookup::Gone;
    *item = transferItemOf(*status, entry->info->path());
    return Lookup::Found;
}
