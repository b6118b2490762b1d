#pragma once

#include "window/monitor/TransferTablePage.h"

#include <vector>

// The user-request page: the registered movie torrents that are being uploaded right now
// (payload upload rate above zero), drawn like the transfer list without its progress
// column, refreshed every 1.5 seconds while visible. The engine knows which torrents are
// uploading, so a refresh costs the rows it shows, not the size of the catalogue.
class UserRequestFilesWidget : public TransferTablePage
{
    Q_OBJECT
public:
    explicit UserRequestFilesWidget(TorrentManager &engine, QWidget *parent = nullptr);

public slots:
    void timeout() override;

private:
    // Brings the rows up to date with the figures of the uploading torrents.
    void showUploading(std::vector<TransferItem> &figures);
};
