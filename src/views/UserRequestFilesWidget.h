#pragma once

#include "views/TransferTablePage.h"

// The user-request page: the registered movie torrents that are being uploaded right now
// (payload upload rate above zero), drawn like the transfer list without its progress
// column, refreshed every 1.5 seconds while visible.
class UserRequestFilesWidget : public TransferTablePage
{
    Q_OBJECT
public:
    explicit UserRequestFilesWidget(TorrentManager &engine, QWidget *parent = nullptr);

public slots:
    void timeout() override;
};
