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

#include <vector>

namespace {
constexpr int kAlertIntervalMs = 800;
}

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
}

void AlertDispatcher::tick()
{
    // Only on the timer: the answer is an alert, and asking on every dispatch would keep
    // the session answering. The updates keep what the torrents move known. The session's
    // side costs one status per torrent that changed since the last tick, not one per
    // torrent it holds.
    host.session().post_torrent_updates(lt::torrent_handle::query_accurate_download_counters);
    dispatch();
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
    if (!complete)
        reconcile();
}

bool AlertDispatcher::deliver(const lt::alert *alert)
{
    if (const auto *removed = lt::alert_cast<lt::torrent_removed_alert>(alert)) {
        host.removals().confirmed(fromEngineHash(removed->info_hashes.v1));
        transfers.forget(fromEngineHash(removed->info_hashes.v1));
    } else if (const auto *added = lt::alert_cast<lt::add_torrent_alert>(alert)) {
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
