#include "window/monitor/TransferTablePage.h"

#include "monitor/TableModel.h"
#include "torrent/TorrentManager.h"
#include "torrent/TransferItem.h"
#include "window/monitor/TransferListDelegate.h"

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
    // Every row is as high as the delegate makes it: the view need not ask the delegate for
    // the height of each changed row when tens of thousands of rows change at once.
    view->setUniformRowHeights(true);
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setRootIsDecorated(false);
    // Names are full paths that begin alike: cut in the middle, the file name stays in
    // sight, and the whole path is the row's tooltip.
    view->setTextElideMode(Qt::ElideMiddle);
    view->setColumnWidth(0, 150);
    // Views clamp a width of 0 to their minimum section size; hide such a column instead.
    if (progressWidth > 0)
        view->setColumnWidth(2, progressWidth);
    else
        view->setColumnHidden(2, true);
    for (int column = 3; column < model->columnCount(); ++column)
        view->setColumnWidth(column, 70);
    // The pages offer no menu: a right click is taken by the view and goes no further.
    view->setContextMenuPolicy(Qt::CustomContextMenu);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 25, 0, 0);
    layout->addWidget(view);

    connect(timer, &QTimer::timeout, this, &TransferTablePage::timeout);
    timer->start(interval);
}

bool TransferTablePage::isRefreshing() const
{
    return false;
}

void TransferTablePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    timeout();
}

TransferTablePage::Lookup TransferTablePage::lookup(const big_number &hash,
                                                    const TransferItem *figures,
                                                    TransferItem *item) const
{
    // One look into the registry per row: a page of every torrent asks for each of them.
    const std::optional<TorrentManager::RegisteredMovie> movie = manager.registeredMovie(hash);
    if (!movie || !movie->inSession)
        return Lookup::Gone;
    if (!movie->hasMovie)
        return Lookup::NoMovie;
    if (!figures)
        return Lookup::Gone;
    *item = *figures;
    item->name = movie->path;
    return Lookup::Found;
}
