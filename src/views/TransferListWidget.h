#pragma once

#include "views/TransferTablePage.h"

#include <vector>

// The transfer list page: one row per registered movie torrent with its path, size,
// progress bar, state, seeds, peers and payload rates, refreshed every 2 seconds while
// visible. Rows stay in place; new torrents are appended. The figures of every torrent are
// read off the GUI thread; a refresh shows them once they are in.
class TransferListWidget : public TransferTablePage
{
    Q_OBJECT
public:
    explicit TransferListWidget(TorrentManager &engine, QWidget *parent = nullptr);

public slots:
    void timeout() override;

private:
    // Brings the rows up to date with the figures of one pass (in the session's order).
    void showFigures(std::vector<TransferItem> &figures);
};
