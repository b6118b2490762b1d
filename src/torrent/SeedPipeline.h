#pragma once

#include "common/BigNumber.h"
#include "torrent/RemoveFlags.h"
#include "torrent/SeedRequest.h"

#include <QElapsedTimer>
#include <QObject>

#include <libtorrent/fwd.hpp>

#include <deque>
#include <unordered_map>
#include <vector>

class MovieRegistry;
class QTimer;
class SessionHost;

// Seeds thousands of published movies without waiting for the session: the prepared
// requests are handed over a few hundred at a time, each torrent is registered when the
// session confirms it, and confirmations the session lost are made up by looking the
// torrents up. Services' thread only.
class SeedPipeline : public QObject
{
    Q_OBJECT
public:
    SeedPipeline(SessionHost &host, MovieRegistry &registry, QObject *parent = nullptr);

    // A torrent already registered, already on its way or being removed is skipped, as is a
    // second request for the same torrent.
    void addSeeds(std::vector<SeedRequest> requests);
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

    SessionHost &host;
    MovieRegistry &registry;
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
