#pragma once

#include "window/monitor/TransferTablePage.h"

#include <QtGlobal>

#include <memory>

// The transfer list page: one row per registered movie torrent with its path, size,
// progress bar, state, seeds, peers and payload rates, refreshed every 2 seconds while
// visible. Rows stay in place; new torrents are appended. The rows come from the figures
// the engine keeps of every torrent (a second or so old), without waiting for the session
// unless it has not reported every torrent yet: the first refresh fills every row, a few
// thousand per turn of the event loop, and each later one only the rows of the torrents
// that changed since.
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
    // Takes the engine's figures for the rows.
    void startRefresh();
    // Brings the next portion of rows up to date; schedules the next portion while rows are
    // left.
    void showPortion();

    // Waiting for the session to report every torrent.
    bool waiting = false;
    // The engine's count of changes the rows show; none before the rows were filled.
    bool filled = false;
    quint64 shownChanges = 0;
    std::unique_ptr<Refresh> refresh;
};
