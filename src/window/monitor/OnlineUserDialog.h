#pragma once

#include <QHash>
#include <QIcon>
#include <QStringList>
#include <QVector>
#include <QWidget>

class ItemModel;
class QTimer;
class QTreeView;
class QVBoxLayout;
class SizeHintItemDelegate;
class TorrentManager;
struct PeerRow;

// The online-user page: every connected peer of every registered movie torrent, with its
// country flag, address, movie, connection type, client, progress, rates and totals.
// Refreshed every 2 seconds while visible; a refresh rewrites only the rows that changed.
class OnlineUserDialog : public QWidget
{
    Q_OBJECT
public:
    explicit OnlineUserDialog(TorrentManager &engine, QWidget *parent = nullptr);
    ~OnlineUserDialog() override;

    // "Standard bittorrent", "Web seed", "Http seed", "Bittorrent utp" for 0 to 3; a null
    // text for any other value.
    static QString connectionTypeName(int connectionType);
    // The nine cell texts of a peer's row, in column order.
    static QList<QVariant> rowValues(const PeerRow &peer);

protected slots:
    void timeout();

protected:
    // A page that is opened shows its rows at once rather than at the next tick.
    void showEvent(QShowEvent *event) override;

private:
    // Brings the rows up to date with the peers of the connected torrents.
    void showPeers(const QVector<PeerRow> &peers);
    void showRow(int row, const PeerRow &peer);
    QVariant flagOf(const QString &country);

    QVBoxLayout *layout;
    QTreeView *view;
    ItemModel *model;
    SizeHintItemDelegate *delegate;
    QTimer *timer;
    TorrentManager &manager;
    // The flag each row shows (empty: none), so that unchanged flags are not set again.
    QStringList rowFlags;
    // Flag icons by lower-case country code; a null icon for a code without a flag.
    QHash<QString, QIcon> flags;
};
