#pragma once

#include "common/BigNumber.h"
#include "torrent/RemoveFlags.h"
#include "torrent/SeedRequest.h"

#include <QElapsedTimer>
#include <QObject>

#include <libtorrent/fwd.hpp>

#include <deque>
#include <functional>
#include <unordered_map>
#include <vector>

class MovieRegistry;
class QTimer;
class SessionHost;

// Seeds thousands of published movies without waiting for the session: the prepared
// requests are handed over a few hundred at a time, each torrent is registered when the
// session confirms it, and confirmations the session lost are made up by looking the
// torrents up. The seeds start outside the session's queue of auto-managed torrents and
// join it once the last one is in: the session ranks that whole queue again whenever a
// torrent joins it, at most once a second but for as long as additions go on, which with
// a hundred thousand seeds cost it more than adding them. Services' thread only.
class SeedPipeline : public QObject
{
    Q_OBJECT
public:
    // held tells the torrents that must stay out of the queue (and paused).
    SeedPipeline(SessionHost &host, MovieRegistry &registry,
                 std::function<bool(const big_number &)> held, QObject *parent = nullptr);

    // A torrent already registered, already on its way or being removed is skipped, as is a
    // second request for the same torrent.
    void addSeeds(std::vector<SeedRequest> requests);
    // Every seed there is has been handed to addSeeds: once the session has them all, they
    // join its queue. Seeds handed over later join it when they and any others pending are in.
    void finishSeeding();
    // Torrents handed to addSeeds that the session has not confirmed yet.
    int pendingCount() const { return int(pendingSeeds.size()); }
    // A seed still on its way into the session leaves it as soon as it arrives: true when the
    // torrent is pending and its removal was noted.
    bool deferRemoval(const big_number &hash, RemoveFlags flags);

    // Seeds are pending and none was confirmed for a while: their confirmations were lost
    // with no later alert to report the loss.
    bool stalled() const;
    // The session's answer to one of the additions.
    void seedAdded(const lt::add_torrent_alert &alert);
    // Looks every seed handed to the session up after it lost confirmations.
    void reconcile();

signals:
    // Every torrent handed to addSeeds has been confirmed by the session (or refused).
    void seedsSettled();
    // Seeds are pending: the session's alerts should be fetched now rather than at the next
    // regular tick.
    void dispatchDue();
    // A seed whose removal was asked for while it was on its way is in the session although
    // its confirmation was lost.
    void removalDue(const big_number &hash, RemoveFlags flags);

private:
    struct PendingSeed
    {
        SeedRequest request;
        // remove was called while the session was still adding the torrent.
        bool removeRequested = false;
        RemoveFlags removeFlags;
        // Handed to the session (otherwise still waiting in seedQueue).
        bool sent = false;
    };

    // Hands queued seeds to the session up to the limit; announces when none is pending.
    void feedSeeds();
    // A seed the session has, waiting to join its queue.
    void started(const big_number &hash, const lt::torrent_handle &handle);
    // Puts the seeds that are in the session into its queue, except those held.
    void queueStarted();

    SessionHost &host;
    MovieRegistry &registry;
    const std::function<bool(const big_number &)> held;
    // The seeds in the session that are not in its queue yet, and whether they join it once
    // every pending one is in.
    std::vector<std::pair<big_number, lt::torrent_handle>> unqueued;
    bool queueWhenSettled = false;
    std::unordered_map<big_number, PendingSeed> pendingSeeds;
    // Seeds not handed to the session yet, in the order they came. Only a few hundred are
    // with the session at a time, so that a call that waits for the session (a page's
    // status snapshot, say) never waits behind thousands of additions.
    std::deque<big_number> seedQueue;
    int seedsInSession = 0;
    // Dispatches alerts more often than the regular tick while seeds are pending, so that
    // thousands of confirmations arrive in small portions.
    QTimer *seedTimer;
    // Time since the last seed was confirmed.
    QElapsedTimer seedSilence;
};
