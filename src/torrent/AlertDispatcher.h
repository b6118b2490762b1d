#pragma once

#include "common/BigNumber.h"
#include "torrent/TorrentStatusFetch.h"

#include <QObject>

#include <libtorrent/torrent_handle.hpp>

#include <atomic>
#include <functional>
#include <unordered_map>
#include <vector>

class MetadataFetch;
class MovieRegistry;
class QTimer;
class SeedPipeline;
class SessionHost;
class TransferActivity;

namespace libtorrent {
struct alert;
}

// Takes the session's alerts on the services' thread, every 800 ms once ticking and at once when
// the session queues alerts while none were waiting, and hands each to the part of the
// engine it concerns. Each tick also asks the session for the torrents whose status
// changed, which keeps the figures of every torrent known; a torrent a peer connected to or
// left is asked for its status as well, since its next update may come a second or two
// later. When the session lost alerts, or
// seeds stay unconfirmed too long, the pending removals, metadata and seeds are checked
// against the session instead.
class AlertDispatcher : public QObject
{
    Q_OBJECT
public:
    AlertDispatcher(SessionHost &host, MovieRegistry &registry, SeedPipeline &seeds,
                    MetadataFetch &metadata, TransferActivity &transfers,
                    QObject *parent = nullptr);

    void startTicking();
    void stopTicking();
    // Stops ticking and the session's wake-up: nothing is posted to this object afterwards.
    // Called before the session goes.
    void detach();

    // Handles every alert queued now; does nothing when none is.
    void dispatch();

    // done runs on this object's thread once the figures of the torrents hold every change
    // the session made before this call: the session is asked for the torrents that changed
    // at once, which costs those torrents only. done is not run when the session ends first.
    void whenCurrent(std::function<void()> done);
    // The same for the torrents' connections only: done runs once every connection made or
    // lost before this call shows in the figures. The session queues its word of each one
    // as it happens, so no update has to come back from a session busy with other work;
    // only the torrents whose connections changed are asked for their status.
    void whenConnectionsCurrent(std::function<void()> done);

private:
    // Asks for the changed torrents, then handles what is queued.
    void tick();
    // The session queued alerts while none were waiting: they are handled at once instead of
    // at the next tick.
    void alertsArrived();
    // Returns false for an alert reporting that the session dropped alerts.
    bool deliver(const libtorrent::alert *alert);
    // Checks the pending removals, metadata and seeds against the session after it lost
    // alerts.
    void reconcile();
    // Asks the session for the torrents whose status changed.
    void postUpdates();
    // The number of the fetch that holds every connection change taken in so far.
    quint64 fetchCoveringChanges() const;
    // Asks for the status of the torrents whose connections changed, unless that is under way.
    void fetchConnectionChanges();
    // done waits for the update numbered update and for the status of every torrent whose
    // connections changed so far.
    void awaitFigures(quint64 update, std::function<void()> done);
    // Runs what waited for the figures the session has now handed over.
    void answerWaiters();

    SessionHost &host;
    MovieRegistry &registry;
    SeedPipeline &seeds;
    MetadataFetch &metadata;
    TransferActivity &transfers;
    QTimer *alertTimer;
    // An alertsArrived call is on its way to the services' thread; set by the session's thread.
    std::atomic<bool> alertsSignalled{false};
    bool detached = false;

    // The torrents a peer connected to or left since their status was last asked for.
    std::unordered_map<big_number, lt::torrent_handle> connectionChanges;
    // The updates asked for and those taken in, in the order asked; the same of the fetches
    // of changed connections, one at a time.
    quint64 updatesPosted = 0;
    quint64 updatesTaken = 0;
    quint64 fetchesStarted = 0;
    quint64 fetchesDone = 0;
    struct Waiter
    {
        quint64 update;
        quint64 fetch;
        std::function<void()> done;
    };
    std::vector<Waiter> waiters;
    // Last: gone first, having waited for the fetch under way.
    TorrentStatusFetch connectionFetch;
};
