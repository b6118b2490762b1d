#include "torrent/AlertDispatcher.h"

#include "torrent/EngineHash.h"
#include "torrent/MetadataFetch.h"
#include "torrent/MovieRegistry.h"
#include "torrent/SeedPipeline.h"
#include "torrent/SessionHost.h"
#include "torrent/TransferActivity.h"

#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/torrent_info.hpp>

#include <algorithm>
#include <vector>

namespace {

constexpr int kAlertIntervalMs = 800;

// The row of a torrent just added, until the session's first update of it (a second at
// most): its size, whether it was added paused, and the state it starts in.
TransferItem provisionalItem(const lt::add_torrent_alert &added)
{
    TransferItem item;
    item.hash = fromEngineHash(added.handle.info_hashes().v1);
    item.totalWanted = added.params.ti ? added.params.ti->total_size() : 0;
    item.paused = bool(added.params.flags & lt::torrent_flags::paused);
    item.state = TorrentState::CheckingResumeData;
    return item;
}

} // namespace

AlertDispatcher::AlertDispatcher(SessionHost &host, MovieRegistry &registry, SeedPipeline &seeds,
                                 MetadataFetch &metadata, TransferActivity &transfers,
                                 QObject *parent)
    : QObject(parent), host(host), registry(registry), seeds(seeds), metadata(metadata),
      transfers(transfers), alertTimer(new QTimer(this))
{
    alertTimer->setInterval(kAlertIntervalMs);
    connect(alertTimer, &QTimer::timeout, this, &AlertDispatcher::tick);
    connect(&seeds, &SeedPipeline::dispatchDue, this, &AlertDispatcher::dispatch);
    // Called on the session's thread when its alert queue stops being empty; it must neither
    // block nor call into the session, so it only posts one call to the services' thread.
    host.session().set_alert_notify([this] {
        if (!alertsSignalled.exchange(true))
            QMetaObject::invokeMethod(this, &AlertDispatcher::alertsArrived, Qt::QueuedConnection);
    });
}

void AlertDispatcher::startTicking()
{
    Q_ASSERT(QThread::currentThread() == thread());
    alertTimer->start();
}

void AlertDispatcher::stopTicking()
{
    Q_ASSERT(QThread::currentThread() == thread());
    alertTimer->stop();
}

void AlertDispatcher::detach()
{
    host.session().set_alert_notify({});
    alertTimer->stop();
    detached = true;
    waiters.clear();
}

void AlertDispatcher::tick()
{
    // Only on the timer and on a question: the answer is an alert, and asking on every
    // dispatch would keep the session answering.
    postUpdates();
    dispatch();
}

void AlertDispatcher::postUpdates()
{
    // The session's side costs one status per torrent that changed since the last update,
    // not one per torrent it holds.
    host.session().post_torrent_updates(lt::torrent_handle::query_accurate_download_counters);
    ++updatesPosted;
}

void AlertDispatcher::whenCurrent(std::function<void()> done)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (detached)
        return;
    // An update asked for before this call may have been answered before the changes it
    // must show: this question takes the next one.
    postUpdates();
    awaitFigures(updatesPosted, std::move(done));
}

void AlertDispatcher::whenConnectionsCurrent(std::function<void()> done)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (detached)
        return;
    dispatch();
    awaitFigures(updatesTaken, std::move(done));
    // Answered on the next turn of the event loop when nothing is to be fetched, as every
    // question is answered after it was asked.
    QMetaObject::invokeMethod(this, &AlertDispatcher::answerWaiters, Qt::QueuedConnection);
}

void AlertDispatcher::awaitFigures(quint64 update, std::function<void()> done)
{
    waiters.push_back({update, fetchCoveringChanges(), std::move(done)});
    fetchConnectionChanges();
}

quint64 AlertDispatcher::fetchCoveringChanges() const
{
    // Connections that changed so far are asked for by the fetch under way or, when none
    // is, by the next one.
    return fetchesStarted + (connectionChanges.empty() ? 0 : 1);
}

void AlertDispatcher::fetchConnectionChanges()
{
    if (connectionChanges.empty() || fetchesStarted > fetchesDone || detached)
        return;
    std::vector<lt::torrent_handle> handles;
    handles.reserve(connectionChanges.size());
    for (auto &[hash, handle] : connectionChanges)
        handles.push_back(std::move(handle));
    connectionChanges.clear();
    ++fetchesStarted;
    connectionFetch.start(std::move(handles), lt::torrent_handle::query_accurate_download_counters,
                          [this](const std::vector<lt::torrent_status> &statuses) {
                              transfers.refresh(statuses, TransferActivity::Clock::now());
                              ++fetchesDone;
                              fetchConnectionChanges();
                              answerWaiters();
                          });
}

void AlertDispatcher::answerWaiters()
{
    // Waiters are answered in the order they asked, each once both its update and its fetch
    // are in.
    std::vector<std::function<void()>> due;
    for (auto it = waiters.begin(); it != waiters.end();) {
        if (it->update <= updatesTaken && it->fetch <= fetchesDone) {
            due.push_back(std::move(it->done));
            it = waiters.erase(it);
        } else {
            ++it;
        }
    }
    for (const std::function<void()> &done : due)
        done();
}

void AlertDispatcher::alertsArrived()
{
    alertsSignalled = false;
    dispatch();
}

void AlertDispatcher::dispatch()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (seeds.stalled())
        reconcile();
    std::vector<lt::alert *> alerts;
    host.session().pop_alerts(&alerts);
    bool complete = true;
    for (const lt::alert *alert : alerts)
        complete = deliver(alert) && complete;
    if (!complete) {
        reconcile();
        // The update a question waits for may be among the alerts lost.
        updatesTaken = updatesPosted;
    }
    fetchConnectionChanges();
    if (!waiters.empty())
        answerWaiters();
}

bool AlertDispatcher::deliver(const lt::alert *alert)
{
    if (const auto *removed = lt::alert_cast<lt::torrent_removed_alert>(alert)) {
        host.removals().confirmed(fromEngineHash(removed->info_hashes.v1));
        transfers.forget(fromEngineHash(removed->info_hashes.v1));
    } else if (const auto *added = lt::alert_cast<lt::add_torrent_alert>(alert)) {
        if (!added->error && added->handle.is_valid())
            transfers.added(provisionalItem(*added));
        seeds.seedAdded(*added);
    } else if (const auto *received = lt::alert_cast<lt::metadata_received_alert>(alert)) {
        // No longer awaited first, so that opening the torrent again is not refused as still
        // being added.
        metadata.metadataArrived(fromEngineHash(received->handle.info_hashes().v1));
        registry.metadataReceived(received->handle);
    } else if (const auto *resume = lt::alert_cast<lt::save_resume_data_alert>(alert)) {
        host.resume().save(*resume);
    } else if (const auto *resumed = lt::alert_cast<lt::torrent_resumed_alert>(alert)) {
        registry.torrentResumed(fromEngineHash(resumed->handle.info_hashes().v1));
    } else if (const auto *piece = lt::alert_cast<lt::piece_finished_alert>(alert)) {
        registry.pieceFinished(fromEngineHash(piece->handle.info_hashes().v1),
                               static_cast<int>(piece->piece_index));
    } else if (const auto *changed = lt::alert_cast<lt::state_update_alert>(alert)) {
        transfers.update(changed->status, TransferActivity::Clock::now());
        ++updatesTaken;
        // A peer that connected or left before this update was asked for may not show in it
        // yet: the questions that waited for it wait for that torrent's status too.
        const quint64 fetch = fetchCoveringChanges();
        for (Waiter &waiter : waiters) {
            if (waiter.update == updatesTaken)
                waiter.fetch = std::max(waiter.fetch, fetch);
        }
    } else if (alert->type() == lt::peer_connect_alert::alert_type ||
               alert->type() == lt::peer_disconnected_alert::alert_type) {
        // A connection that never reached a torrent has no handle.
        const lt::torrent_handle &handle = static_cast<const lt::peer_alert *>(alert)->handle;
        if (handle.is_valid())
            connectionChanges.insert_or_assign(fromEngineHash(handle.info_hashes().v1), handle);
    } else if (const auto *up = lt::alert_cast<lt::listen_succeeded_alert>(alert)) {
        host.listener().succeeded(*up);
    } else if (const auto *down = lt::alert_cast<lt::listen_failed_alert>(alert)) {
        host.listener().failed(*down);
    } else if (lt::alert_cast<lt::alerts_dropped_alert>(alert)) {
        qWarning() << "The session dropped alerts; pending removals and metadata are"
                      " checked against the session";
        return false;
    }
    return true;
}

void AlertDispatcher::reconcile()
{
    host.removals().reconcile();
    for (const lt::torrent_handle &handle : metadata.reconcile())
        registry.metadataReceived(handle);
    seeds.reconcile();
}
