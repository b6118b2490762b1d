#include "torrent/SeedPipeline.h"

#include "torrent/MovieRegistry.h"
#include "torrent/SessionHost.h"

#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/error_code.hpp>

namespace {

// While seeds are being added the alerts are fetched this often: the confirmations of a
// large batch then arrive in portions the services' thread handles without a noticeable pause.
constexpr int kSeedDispatchMs = 20;
// Seeds still unconfirmed after this long without any confirmation are looked up in the
// session: their confirmations were lost with no later alert to report the loss.
constexpr qint64 kSeedSilenceMs = 3000;
// How many seeds the session is adding at a time: enough to keep it busy between two
// confirmations reaching the services' thread, few enough that a call waiting for the session
// waits for tens of milliseconds at most.
constexpr int kSeedsInSession = 500;

} // namespace

SeedPipeline::SeedPipeline(SessionHost &host, MovieRegistry &registry,
                           std::function<bool(const big_number &)> held, QObject *parent)
    : QObject(parent), host(host), registry(registry), held(std::move(held)),
      seedTimer(new QTimer(this))
{
    seedTimer->setInterval(kSeedDispatchMs);
    connect(seedTimer, &QTimer::timeout, this, &SeedPipeline::dispatchDue);
}

void SeedPipeline::addSeeds(std::vector<SeedRequest> requests)
{
    Q_ASSERT(QThread::currentThread() == thread());
    for (SeedRequest &request : requests) {
        if (!request.isValid() || registry.contains(request.hash) ||
            pendingSeeds.count(request.hash))
            continue;
        if (host.removals().isRemoving(request.hash)) {
            qWarning() << Q_FUNC_INFO << "Torrent removing...";
            continue;
        }
        const big_number hash = request.hash;
        seedQueue.push_back(hash);
        pendingSeeds.emplace(hash, PendingSeed{std::move(request), false, {}, false});
    }
    // Restarting the timer on every batch would keep it from ever firing.
    if (!pendingSeeds.empty() && !seedTimer->isActive()) {
        seedTimer->start();
        seedSilence.start();
    }
    feedSeeds();
}

void SeedPipeline::finishSeeding()
{
    Q_ASSERT(QThread::currentThread() == thread());
    queueWhenSettled = true;
    if (pendingSeeds.empty())
        queueStarted();
}

void SeedPipeline::started(const big_number &hash, const lt::torrent_handle &handle)
{
    unqueued.emplace_back(hash, handle);
}

void SeedPipeline::queueStarted()
{
    for (const auto &[hash, handle] : unqueued) {
        if (held(hash))
            continue;
        // A torrent removed since it was added has no flags to set.
        try {
            handle.set_flags(lt::torrent_flags::auto_managed);
        } catch (const lt::system_error &) {
        }
    }
    unqueued.clear();
    unqueued.shrink_to_fit();
}

bool SeedPipeline::deferRemoval(const big_number &hash, RemoveFlags flags)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const auto pending = pendingSeeds.find(hash);
    if (pending == pendingSeeds.end())
        return false;
    pending->second.removeRequested = true;
    pending->second.removeFlags = flags;
    return true;
}

bool SeedPipeline::stalled() const
{
    return !pendingSeeds.empty() && seedSilence.hasExpired(kSeedSilenceMs);
}

void SeedPipeline::feedSeeds()
{
    while (seedsInSession < kSeedsInSession && !seedQueue.empty()) {
        const big_number hash = seedQueue.front();
        seedQueue.pop_front();
        const auto found = pendingSeeds.find(hash);
        if (found == pendingSeeds.end())
            continue;
        PendingSeed &pending = found->second;
        // Removed before the session ever saw it.
        if (pending.removeRequested) {
            pendingSeeds.erase(found);
            continue;
        }
        // Started as it is added: what add asks for in two more calls per torrent. A torrent
        // that is in the session already stays as it is, as with add. Auto-managed once
        // every seed is in (see queueStarted).
        lt::add_torrent_params &params = pending.request.params;
        params.flags &= ~lt::torrent_flags::paused;
        params.flags |= lt::torrent_flags::duplicate_is_error;
        host.addPreparedAsync(std::move(params), pending.request.resumed,
                              lt::torrent_flags::auto_managed);
        pending.sent = true;
        ++seedsInSession;
        seedSilence.start();
    }
    if (pendingSeeds.empty() && seedTimer->isActive()) {
        seedTimer->stop();
        if (queueWhenSettled)
            queueStarted();
        emit seedsSettled();
    }
}

void SeedPipeline::seedAdded(const lt::add_torrent_alert &alert)
{
    const big_number hash = SessionHost::v1Hash(alert.params);
    const auto found = pendingSeeds.find(hash);
    if (found == pendingSeeds.end() || !found->second.sent)
        return;
    PendingSeed pending = std::move(found->second);
    pendingSeeds.erase(found);
    --seedsInSession;
    seedSilence.start();
    if (alert.error) {
        if (alert.error != lt::errors::duplicate_torrent)
            qWarning() << Q_FUNC_INFO << "Cannot add" << hashToHex(hash) << ":"
                       << QString::fromStdString(alert.error.message());
    } else if (pending.removeRequested) {
        host.removeTorrent(alert.handle, pending.removeFlags);
    } else {
        registry.registerSeed(alert.handle, pending.request);
        started(hash, alert.handle);
    }
    feedSeeds();
}

void SeedPipeline::reconcile()
{
    // A lost confirmation of a seed: the session has the torrent or never took it.
    std::vector<big_number> pending;
    for (const auto &entry : pendingSeeds) {
        if (entry.second.sent)
            pending.push_back(entry.first);
    }
    for (const big_number &hash : pending) {
        PendingSeed seed = std::move(pendingSeeds.at(hash));
        pendingSeeds.erase(hash);
        --seedsInSession;
        const lt::torrent_handle handle = host.find(hash);
        if (!handle.is_valid())
            qWarning() << Q_FUNC_INFO << "Not seeded:" << seed.request.torrentFile;
        else if (seed.removeRequested)
            emit removalDue(hash, seed.removeFlags);
        else {
            if (!registry.contains(hash))
                registry.registerSeed(handle, seed.request);
            started(hash, handle);
        }
    }
    feedSeeds();
}
