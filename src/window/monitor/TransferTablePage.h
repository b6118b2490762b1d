#pragma once

#include "common/BigNumber.h"

#include <QWidget>

class QTimer;
class QTreeView;
class TableModel;
class TorrentManager;
class TransferListDelegate;
struct TransferItem;

// The frame shared by the transfer list and the user-request page: a tree view over a
// transfer table whose progress column is drawn as a bar, refreshed from the torrent
// engine by a repeating timer. Refreshes do nothing while the page is hidden.
class TransferTablePage : public QWidget
{
    Q_OBJECT
public:
    // A refresh is under way: its figures are still being read or shown. A page that
    // refreshes at once never is.
    virtual bool isRefreshing() const;

public slots:
    // One refresh; nothing while the page is not visible.
    virtual void timeout() = 0;

protected:
    // progressWidth: width of the "Progress" column (0 hides it); interval in ms.
    TransferTablePage(TorrentManager &engine, int progressWidth, int interval, QWidget *parent);

    // A page that is opened shows its rows at once rather than at the next tick.
    void showEvent(QShowEvent *event) override;

    enum class Lookup {
        Found,   // *item holds the torrent's row
        NoMovie, // the torrent carries no movie file: skip it
        Gone     // not registered or no longer in the session: end this refresh
    };
    // The row of a registered movie torrent, from the engine's registry and the torrent's
    // figures as read with accurate download counters (null when they were not read):
    // *item is a copy of them with the movie's path as its name.
    Lookup lookup(const big_number &hash, const TransferItem *figures, TransferItem *item) const;

    TableModel *model;
    TransferListDelegate *delegate;
    QTreeView *view;
    QTimer *timer;
    TorrentManager &manager;
};
