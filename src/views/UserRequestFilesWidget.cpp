#include "views/UserRequestFilesWidget.h"

#include "torrent/TorrentManager.h"
#include "views/SessionStatusPass.h"
#include "views/TableModel.h"
#include "views/TransferItem.h"

#include <QVector>

#include <algorithm>
#include <memory>

UserRequestFilesWidget::UserRequestFilesWidget(TorrentManager &engine, QWidget *parent)
    : TransferTablePage(engine, 0, 1500, parent)
{
}

void UserRequestFilesWidget::timeout()
{
    // A tick while the previous pass is still under way is skipped.
    if (!isVisible() || pass->isRunning())
        return;
    // Only the torrents uploading right now are copied out of the session: with thousands of
    // published movies and nobody watching, a status of each would cost far more than the
    // rows shown. The pass is waited for off the GUI thread.
    auto uploading = std::make_shared<std::vector<TransferItem>>();
    pass->start(
        manager.session(), lt::torrent_handle::query_accurate_download_counters,
        [uploading](const lt::torrent_status &status) {
            if (status.upload_payload_rate > 0)
                uploading->push_back(transferItemOf(status, QString()));
        },
        [this, uploading] { showUploading(*uploading); });
}

void UserRequestFilesWidget::showUploading(std::vector<TransferItem> &figures)
{
    // Hidden meanwhile: the first visible tick brings the page up to date.
    if (!isVisible())
        return;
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
