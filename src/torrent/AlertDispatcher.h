#pragma once

#include <QObject>

#include <atomic>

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
// changed, which keeps what the torrents move known. When the session lost alerts, or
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

    SessionHost &host;
    MovieRegistry &registry;
    SeedPipeline &seeds;
    MetadataFetch &metadata;
    TransferActivity &transfers;
    QTimer *alertTimer;
    // An alertsArrived call is on its way to the services' thread; set by the session's thread.
    std::atomic<bool> alertsSignalled{false};
};
