#include "window/monitor/UserRequestFilesWidget.h"

#include "monitor/TableModel.h"
#include "torrent/TorrentManager.h"
#include "torrent/TransferItem.h"

#include <QVector>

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
    std::vector<TransferItem> figures = manager.uploadingTorrents();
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
        const std::optional<TorrentManager::RegisteredMovie> movie =
            manager.registeredMovie(figure.hash);
        if (!movie || !movie->inSession)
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
