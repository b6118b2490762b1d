#pragma once

#include "views/TransferTablePage.h"

#include <vector>

// The user-request page: the registered movie torrents that are being uploaded right now
// (payload upload rate above zero), drawn like the transfer list without its progress
// column, refreshed every 1.5 seconds while visible. The uploading torrents are found off
// the GUI thread; a refresh shows them once they are in.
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
