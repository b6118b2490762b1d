#pragma once

#include "window/monitor/TransferTablePage.h"

#include <memory>

class SessionStatusPass;

// The transfer list page: one row per registered movie torrent with its path, size,
// progress bar, state, seeds, peers and payload rates, refreshed every 2 seconds while
// visible. Rows stay in place; new torrents are appended. The figures of every torrent are
// read off the services' thread; a refresh shows them once they are in, a few thousand rows per
// turn of the event loop.
class TransferListWidget : public TransferTablePage
{
    Q_OBJECT
public:
    explicit TransferListWidget(TorrentManager &engine, QWidget *parent = nullptr);
    ~TransferListWidget() override;

    bool isRefreshing() const override;

public slots:
    void timeout() override;

private:
    struct Refresh;
    // Brings the next portion of rows up to date; schedules the next portion while rows are
    // left.
    void showPortion();

    // Reads every torrent's figures off the services' thread.
    SessionStatusPass *pass;
    std::unique_ptr<Refresh> refresh;
};
