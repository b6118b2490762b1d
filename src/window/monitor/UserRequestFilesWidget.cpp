#include "window/monitor/UserRequestFilesWidget.h"

#include "monitor/TableModel.h"
#include "monitor/TransferItem.h"
#include "torrent/TorrentManager.h"

#include <QVector>

#include <libtorrent/torrent_status.hpp>

#include <algorithm>

UserRequestFilesWidget::UserRequestFilesWidget(TorrentManager &engine, QWidget *parent)
    : TransferTablePage(engine, 0, 1500, parent)
{
}

void UserRequestFilesWidget::timeout()
{
    if (!isVisible())
        return;
    // The engine keeps the uploading torrents from the session's status updates: with
    // thousands of published movies and nobody watching, there is nothing to copy and no
    // pass over the session to wait for.
    std::vector<TransferItem> figures;
    for (const lt::torrent_status &status : manager.uploadingTorrents())
        figures.push_back(transferItemOf(status, QString()));
    showUploading(figures);
}

void UserRequestFilesWidget::showUploading(std::vector<TransferItem> &figures)
{
    // In hash order, as the registry lists them.
    std::sort(figures.begin(), figures.end(),
              [](const TransferItem &a, const TransferItem &b) { return a.hash < b.hash; });
    QVector<TransferItem> uploading;
    QList<big_number> hashes;
    for (const TransferItem &figure : figures) {
        // Torrents of the session that are not registered movie torrents are not shown.
        if (!manager.handle(figure.hash).is_valid())
            continue;
        TransferItem item;
        const Lookup found = lookup(figure.hash, &figure, &item);
        if (found == Lookup::Gone)
            return;
        if (found == Lookup::Found && item.uploadRate > 0) {
            uploading.append(item);
            hashes.append(figure.hash);
        }
    }
    model->setHashes(hashes);
    model->updateRows(uploading);
}
