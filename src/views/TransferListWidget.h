#pragma once

#include "views/TransferTablePage.h"

// The transfer list page: one row per registered movie torrent with its path, size,
// progress bar, state, seeds, peers and payload rates, refreshed every 2 seconds while
// visible. Rows stay in place; new torrents are appended.
class TransferListWidget : public TransferTablePage
{
    Q_OBJECT
public:
    explicit TransferListWidget(TorrentManager &engine, QWidget *parent = nullptr);

public slots:
    void timeout() override;
};
