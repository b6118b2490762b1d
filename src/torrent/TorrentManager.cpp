#include "torrent/TorrentManager.h"

#include "common/AppPaths.h"
#include "common/PathHelpers.h"
#include "settings/ApplicationSettings.h"
#include "torrent/MetadataFiles.h"
#include "torrent/MovieFilePrivate.h"
#include "torrent/NetworkPolicy.h"
#include "torrent/TorrentLinkText.h"
#include "torrent/TorrentManagerPrivate.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QtDebug>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/torrent_info.hpp>

namespace {

std::unique_ptr<TorrentManager> s_instance;

// How long start waits for the session to report its listen sockets. Binding is
// immediate in practice; the bound only keeps a stuck session from freezing the window.
constexpr int kListenWaitMs = 5000;
constexpr int kAlertIntervalMs = 800;
constexpr int kMetadataTimeoutMs = 30000;
// While seeds are being added the alerts are fetched this often: the confirmations of a
// large batch then arrive in portions the GUI thread handles without a noticeable pause.
constexpr int kSeedDispatchMs = 20;
// Seeds still unconfirmed after this long without any confirmation are looked up in the
// session: their confirmations were lost with no later alert to report the loss.
constexpr qint64 kSeedSilenceMs = 3000;
// How many seeds the session is adding at a time: enough to keep it busy between two
// confirmations reaching the GUI thread, few enough that a call waiting for the session
// waits for tens of milliseconds at most.
constexpr int kSeedsInSession = 200;

const char kRemoving[] = "Torrent removing...";

big_number v1Hash(const lt::add_torrent_params &params)
{
    return params.ti ? params.ti->info_hashes().v1 : params.info_hashes.v1;
}

} // namespace

TorrentManager *TorrentManager::instance()
{
    if (!s_instance)
        s_instance.reset(new TorrentManager());
    return s_instance.get();
}

void TorrentManager::destroyInstance()
{
    s_instance.reset();
}

TorrentManager::TorrentManager(QObject *parent)
    : QObject(parent), d(std::make_unique<TorrentManagerPrivate>(metadataDirectory())),
      alertTimer(new QTimer(this)), downloadDir(ApplicationSettings::instance()->downloadDir()),
      seedTimer(new QTimer(this))
{
    qRegisterMetaType<big_number>("libtorrent::big_number");
    qRegisterMetaType<lt::torrent_handle>("libtorrent::torrent_handle");
    QDir().mkpath(d->metadataDir);
    QDir().mkpath(downloadDir);
    alertTimer->setInterval(kAlertIntervalMs);
    connect(alertTimer, &QTimer::timeout, this, &TorrentManager::timeout);
    seedTimer->setInterval(kSeedDispatchMs);
    connect(seedTimer, &QTimer::timeout, this, &TorrentManager::timeout);
    // Called on the session's thread when its alert queue stops being empty; it must neither
    // block nor call into the session, so it only posts one call to the GUI thread.
    d->set_alert_notify([this] {
        if (!alertsSignalled.exchange(true))
            QMetaObject::invokeMethod(this, &TorrentManager::alertsArrived, Qt::QueuedConnection);
    });
}

TorrentManager::~TorrentManager()
{
    // No call may be posted to this object once it is going.
    d->set_alert_notify({});
    alertTimer->stop();
    // The session goes first: its network thread ends before the registry entries that
    // hold its handles.
    d.reset();
}

bool TorrentManager::start(const std::pair<int, int> &portRange)
{
    // Alerts already queued must not be taken for the answer to this request.
    timeout();
    d->beginListening(portRange);
    const QDeadlineTimer deadline(kListenWaitMs);
    while (d->listenState == TorrentManagerPrivate::ListenState::Pending &&
           !deadline.hasExpired()) {
        if (d->wait_for_alert(lt::milliseconds(qMax<qint64>(1, deadline.remainingTime()))))
            timeout();
    }
    if (d->listenState != TorrentManagerPrivate::ListenState::Listening) {
        qWarning() << Q_FUNC_INFO
                   << QStringLiteral("listen port %1 - %2 failed!")
                          .arg(portRange.first)
                          .arg(portRange.second);
        return false;
    }
    d->startServices();
    alertTimer->start();
    return true;
}

void TorrentManager::shutdown()
{
    alertTimer->stop();
    d->shutdown();
}

int TorrentManager::listenPort() const
{
    return d->listenState == TorrentManagerPrivate::ListenState::Listening ? d->listenPort : 0;
}

std::vector<lt::port_mapping_t> TorrentManager::addPortMapping(int port)
{
    if (loopbackOnly() || port <= 0 || port > 65535)
        return {};
    return d->add_port_mapping(lt::portmap_protocol::tcp, port, port);
}

void TorrentManager::deletePortMapping(const std::vector<lt::port_mapping_t> &mappings)
{
    for (const lt::port_mapping_t mapping : mappings) {
        if (static_cast<int>(mapping) >= 0)
            d->delete_port_mapping(mapping);
    }
}

QString TorrentManager::countryOf(const QString &address) const
{
    // Opened on first use: reading the database costs start-up tens of milliseconds, and
    // peers are looked up only when their page is shown.
    if (!d->countries)
        d->countries = std::make_unique<CountryLookup>();
    return d->countries->countryOf(address);
}

SeedRequest TorrentManager::prepareSeed(const QString &torrentFile, const QString &moviePath,
                                        const QStringList &movieExts) const
{
    SeedRequest request;
    request.torrentFile = torrentFile;
    request.moviePath = moviePath;
    // Read first: the existence checks below are needed only to say what went wrong.
    std::shared_ptr<lt::torrent_info> ti =
        loadTorrentFile(torrentFile, &request.metainfo, &request.torrentTime);
    if (!ti && !QFileInfo::exists(torrentFile)) {
        qWarning() << Q_FUNC_INFO << "Torrent not exist:" << torrentFile;
        return request;
    }
    if (!fileStatus(moviePath, &request.movieSize)) {
        qWarning() << Q_FUNC_INFO << "Storage not exist:" << moviePath;
        return request;
    }
    if (!ti || ti->info_hashes().v1.is_all_zeros()) {
        qWarning() << "Invalied torrent: " << torrentFile;
        return request;
    }

    // The torrent is seeded where the movie lies; a bare file name means the working
    // directory rather than an empty save path.
    const QString savePath = QDir::toNativeSeparators(QFileInfo(moviePath).absolutePath());
    request.pieceCount = ti->num_pieces();
    request.movie = std::make_unique<MovieInfo>(ti, savePath, movieExts);
    const big_number hash = ti->info_hashes().v1;
    // A copy of the same size written after the .torrent file was last changed was made
    // from it, which spares reading thousands of copies at every start. Any other copy is
    // compared byte by byte when the seed is registered, and rewritten only if it differs.
    qint64 copySize = -1;
    QDateTime copyTime;
    request.copyIsCurrent = fileStatus(TorrentManagerPrivate::torrentFileIn(d->metadataDir, hash),
                                       &copySize, &copyTime) &&
                            copySize == request.metainfo.size() && copyTime >= request.torrentTime;

    lt::add_torrent_params &params = request.params;
    params.ti = std::move(ti);
    params.save_path = toUtf8String(savePath);
    params.storage_mode = lt::storage_mode_sparse;
    params.flags = lt::torrent_flags::seed_mode | lt::torrent_flags::upload_mode |
                   lt::torrent_flags::share_mode | lt::torrent_flags::paused |
                   lt::torrent_flags::apply_ip_filter | lt::torrent_flags::update_subscribe;
    TorrentManagerPrivate::prepareParams(d->metadataDir, params);
    request.hash = hash;
    return request;
}

lt::torrent_handle TorrentManager::add(const QString &torrentFile, const QString &moviePath)
{
    SeedRequest request =
        prepareSeed(torrentFile, moviePath, ApplicationSettings::instance()->movieExts());
    if (!request.isValid())
        return {};
    const big_number hash = request.hash;
    // The session still holds a torrent being removed; handing out that handle would
    // report a seed that is about to vanish.
    if (d->removing.contains(hash)) {
        qWarning() << Q_FUNC_INFO << kRemoving;
        return {};
    }
    if (const auto entry = movieFiles.value(hash))
        return entry->handle;
    if (lt::torrent_handle existing = find(hash); existing.is_valid())
        return existing;

    const lt::torrent_handle handle = d->addPrepared(std::move(request.params));
    if (handle.is_valid()) {
        handle.set_flags(lt::torrent_flags::auto_managed);
        handle.resume();
        registerSeed(handle, request);
    }
    return handle;
}

void TorrentManager::registerSeed(const lt::torrent_handle &handle, SeedRequest &request)
{
    if (!request.movie || request.movie->index < 0) {
        qWarning() << "Can't find movie in: ";
        return;
    }
    movieFiles.insert(request.hash, QSharedPointer<MovieFilePrivate>::create(
                                        handle, std::move(request.movie), request.pieceCount));
    if (!request.copyIsCurrent)
        d->saveTorrent(request.hash, request.metainfo);
}

void TorrentManager::addSeeds(std::vector<SeedRequest> requests)
{
    for (SeedRequest &request : requests) {
        if (!request.isValid() || movieFiles.contains(request.hash) ||
            pendingSeeds.count(request.hash))
            continue;
        if (d->removing.contains(request.hash)) {
            qWarning() << Q_FUNC_INFO << kRemoving;
            continue;
        }
        const big_number hash = request.hash;
        seedQueue.push_back(hash);
        pendingSeeds.emplace(hash, PendingSeed{std::move(request), false, 0, false});
    }
    // Restarting the timer on every batch would keep it from ever firing.
    if (!pendingSeeds.empty() && !seedTimer->isActive()) {
        seedTimer->start();
        seedSilence.start();
    }
    feedSeeds();
}

void TorrentManager::feedSeeds()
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
        // that is in the session already stays as it is, as with add.
        lt::add_torrent_params &params = pending.request.params;
        params.flags &= ~lt::torrent_flags::paused;
        params.flags |= lt::torrent_flags::auto_managed | lt::torrent_flags::duplicate_is_error;
        d->async_add_torrent(std::move(params));
        pending.sent = true;
        ++seedsInSession;
        seedSilence.start();
    }
    if (pendingSeeds.empty() && seedTimer->isActive()) {
        seedTimer->stop();
        emit seedsSettled();
    }
}

void TorrentManager::seedAdded(const lt::add_torrent_alert &alert)
{
    const big_number hash = v1Hash(alert.params);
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
        d->removeTorrent(alert.handle, pending.removeOptions);
        d->removing.append(hash);
    } else {
        registerSeed(alert.handle, pending.request);
    }
    feedSeeds();
}

lt::torrent_handle TorrentManager::open(const lt::torrent_info &ti, bool saveTorrentFile)
{
    lt::add_torrent_params params;
    params.ti = std::make_shared<lt::torrent_info>(ti);
    return open(std::move(params), saveTorrentFile);
}

lt::torrent_handle TorrentManager::open(lt::add_torrent_params params, bool saveTorrentFile)
{
    const big_number hash = v1Hash(params);
    if (hash.is_all_zeros()) {
        qWarning() << Q_FUNC_INFO << "No SHA-1 info-hash";
        return {};
    }
    if (d->removing.contains(hash)) {
        qWarning() << Q_FUNC_INFO << kRemoving;
        return {};
    }
    if (d->awaitingMetadata.contains(hash)) {
        qWarning() << Q_FUNC_INFO << "Torrent adding...";
        return {};
    }
    if (const auto entry = movieFiles.value(hash))
        return entry->handle;

    QString firstSeed;
    if (params.ti && !params.ti->web_seeds().empty())
        firstSeed = QString::fromStdString(params.ti->web_seeds().front().url);
    else if (!params.url_seeds.empty())
        firstSeed = QString::fromStdString(params.url_seeds.front());

    params.save_path = toUtf8String(downloadDir);
    params.storage_mode = lt::storage_mode_sparse;
    params.flags = lt::torrent_flags::paused | lt::torrent_flags::auto_managed |
                   lt::torrent_flags::apply_ip_filter | lt::torrent_flags::update_subscribe;
    const lt::torrent_handle handle = d->addTorrent(std::move(params));
    if (!handle.is_valid())
        return handle;
    handle.set_max_connections(5);
    handle.set_max_uploads(5);
    handle.set_upload_limit(20480);

    if (handle.torrent_file()) {
        const auto entry = QSharedPointer<MovieFilePrivate>::create(handle);
        if (entry->info->index >= 0)
            movieFiles.insert(hash, entry);
        if (saveTorrentFile)
            d->saveTorrent(handle);
    } else {
        d->awaitingMetadata.append(hash);
        const QString url = firstSeed.isEmpty() ? QString() : metadataUrl(firstSeed);
        if (!url.isEmpty())
            requestMetadata(hash, url);
    }
    return handle;
}

lt::torrent_handle TorrentManager::openUri(const QString &uri)
{
    lt::add_torrent_params params;
    if (isMagnetLink(uri)) {
        std::optional<lt::add_torrent_params> link = parseMagnetLink(uri);
        if (!link)
            return {};
        params = std::move(*link);
    } else {
        params.ti = loadTorrentFile(uri);
        if (!params.ti)
            return {};
    }

    const bool hasTrackers = params.ti ? !params.ti->trackers().empty() : !params.trackers.empty();
    if (!hasTrackers) {
        qDebug().noquote() << QStringLiteral("No trucker in %1, add default trackers!").arg(uri);
        for (const QString &tracker : qAsConst(defaultTrackers)) {
            params.trackers.push_back(toUtf8String(tracker));
            params.tracker_tiers.resize(params.trackers.size(), 0);
        }
    }
    return open(std::move(params), true);
}

void TorrentManager::remove(const big_number &hash, int options)
{
    if (d->removing.contains(hash)) {
        qWarning() << Q_FUNC_INFO << kRemoving;
        return;
    }
    // A seed still on its way into the session leaves it as soon as it arrives.
    if (const auto pending = pendingSeeds.find(hash); pending != pendingSeeds.end()) {
        pending->second.removeRequested = true;
        pending->second.removeOptions = options;
        return;
    }
    // A torrent removed before its metadata came will never receive it: opening it again
    // must not be refused as still being added.
    d->awaitingMetadata.removeAll(hash);
    if (const auto entry = movieFiles.take(hash)) {
        d->removeTorrent(entry->handle, options);
        d->removing.append(hash);
        return;
    }
    const lt::torrent_handle handle = find(hash);
    if (handle.is_valid()) {
        qDebug() << Q_FUNC_INFO << "impl remove: " << hashToHex(hash);
        d->removeTorrent(handle, options);
        d->removing.append(hash);
    }
}

lt::torrent_handle TorrentManager::find(const big_number &hash) const
{
    return d->find_torrent(hash);
}

lt::torrent_handle TorrentManager::handle(const big_number &hash) const
{
    const auto entry = movieFiles.value(hash);
    return entry ? entry->handle : lt::torrent_handle();
}

QList<big_number> TorrentManager::torrentHashes() const
{
    return movieFiles.keys();
}

QSharedPointer<MovieFilePrivate> TorrentManager::movieFile(const big_number &hash) const
{
    return movieFiles.value(hash);
}

lt::session_handle TorrentManager::session() const
{
    return *d;
}

void TorrentManager::trackersChanged(const QStringList &announceList)
{
    qDebug() << Q_FUNC_INFO << announceList;
    defaultTrackers = announceList;
}

void TorrentManager::timeout()
{
    if (!pendingSeeds.empty() && seedSilence.hasExpired(kSeedSilenceMs))
        reconcilePending();
    std::vector<lt::alert *> alerts;
    d->pop_alerts(&alerts);
    if (alerts.empty())
        return;
    d->handleAlerts(alerts);
    alertFilter(alerts);
    if (d->alertsDropped)
        reconcilePending();
}

void TorrentManager::alertsArrived()
{
    alertsSignalled = false;
    timeout();
}

void TorrentManager::alertFilter(const std::vector<lt::alert *> &alerts)
{
    for (lt::alert *alert : alerts) {
        if (const auto *removed = lt::alert_cast<lt::torrent_removed_alert>(alert)) {
            torrentRemoved(removed->info_hashes.v1);
        } else if (const auto *added = lt::alert_cast<lt::add_torrent_alert>(alert)) {
            seedAdded(*added);
        } else if (const auto *metadata = lt::alert_cast<lt::metadata_received_alert>(alert)) {
            metadataReceived(metadata->handle);
        } else if (const auto *paused = lt::alert_cast<lt::torrent_paused_alert>(alert)) {
            torrentPaused(paused->handle.info_hashes().v1);
        } else if (const auto *resumed = lt::alert_cast<lt::torrent_resumed_alert>(alert)) {
            torrentResumed(resumed->handle.info_hashes().v1);
        } else if (const auto *piece = lt::alert_cast<lt::piece_finished_alert>(alert)) {
            pieceFinished(piece->handle.info_hashes().v1, static_cast<int>(piece->piece_index));
        } else if (const auto *read = lt::alert_cast<lt::read_piece_alert>(alert)) {
            const QByteArray buffer = read->buffer && read->size > 0
                                          ? QByteArray(read->buffer.get(), read->size)
                                          : QByteArray();
            readPieceFinished(read->handle.info_hashes().v1, static_cast<int>(read->piece), buffer);
        }
    }
}

void TorrentManager::reconcilePending()
{
    d->alertsDropped = false;
    const QList<big_number> removing = d->removing;
    for (const big_number &hash : removing) {
        if (!find(hash).is_valid())
            d->removing.removeAll(hash);
    }
    const QList<big_number> awaiting = d->awaitingMetadata;
    for (const big_number &hash : awaiting) {
        const lt::torrent_handle handle = find(hash);
        if (!handle.is_valid()) {
            d->awaitingMetadata.removeAll(hash);
        } else if (handle.torrent_file()) {
            d->awaitingMetadata.removeAll(hash);
            metadataReceived(handle);
        }
    }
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
        const lt::torrent_handle handle = find(hash);
        if (!handle.is_valid())
            qWarning() << Q_FUNC_INFO << "Not seeded:" << seed.request.torrentFile;
        else if (seed.removeRequested)
            remove(hash, seed.removeOptions);
        else if (!movieFiles.contains(hash))
            registerSeed(handle, seed.request);
    }
    feedSeeds();
}

void TorrentManager::torrentPaused(const big_number &hashNumber)
{
    qDebug() << Q_FUNC_INFO << hashToHex(hashNumber);
}

void TorrentManager::torrentResumed(const big_number &hashNumber)
{
    qDebug() << Q_FUNC_INFO << hashToHex(hashNumber);
    if (const auto entry = movieFiles.value(hashNumber)) {
        // A published movie is complete: its window has nowhere to go, and asking the
        // session for its pieces would cost a round trip per seed at start-up.
        if (!entry->published)
            entry->seekToIndex(entry->wantIndex);
        entry->handle.flush_cache();
    }
}

void TorrentManager::torrentRemoved(const big_number &hashNumber)
{
    qDebug() << Q_FUNC_INFO << hashToHex(hashNumber);
}

void TorrentManager::pieceFinished(const big_number &hashNumber, int pieceIndex)
{
    if (const auto entry = movieFiles.value(hashNumber))
        entry->finished(pieceIndex);
}

void TorrentManager::readPieceFinished(const big_number &hashNumber, int pieceIndex,
                                       const QByteArray &buffer)
{
    if (const auto entry = movieFiles.value(hashNumber))
        entry->readFinished(pieceIndex, buffer);
}

void TorrentManager::metadataReceived(const lt::torrent_handle &handle)
{
    qDebug() << Q_FUNC_INFO;
    if (!handle.is_valid())
        return;
    const auto entry = QSharedPointer<MovieFilePrivate>::create(handle);
    if (entry->info->index < 0)
        qWarning() << Q_FUNC_INFO << "movie not exist!";
    else
        movieFiles.insert(handle.info_hashes().v1, entry);
    d->saveTorrent(handle);
}

void TorrentManager::requestMetadata(const big_number &hash, const QString &url)
{
    if (!isReachableUrl(url)) {
        qInfo() << Q_FUNC_INFO << "Not fetched, the network is loopback-only:" << url;
        return;
    }
    if (!network)
        network = new QNetworkAccessManager(this);
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(kMetadataTimeoutMs);
    if (loopbackOnly())
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = network->get(request);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxMetadataFileSize)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this,
            [this, hash, reply] { httpMetadataDone(hash, reply); });
}

void TorrentManager::httpMetadataDone(const big_number &awaited, QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        qWarning() << Q_FUNC_INFO << reply->url() << reply->errorString();
        return;
    }
    const QByteArray body = reply->readAll();
    lt::error_code ec;
    const lt::torrent_info ti(lt::span<const char>(body.constData(), body.size()), ec,
                              lt::from_span);
    if (ec || body.size() > kMaxMetadataFileSize) {
        qWarning() << Q_FUNC_INFO << "Not a torrent:" << reply->url();
        return;
    }
    if (ti.info_hashes().v1 != awaited) {
        qWarning() << Q_FUNC_INFO << "Torrent of another hash:" << reply->url();
        return;
    }
    if (!d->awaitingMetadata.contains(awaited))
        return;
    const lt::torrent_handle handle = find(awaited);
    // The session checks the info section against the hash and reports the metadata like
    // metadata from the swarm.
    if (handle.is_valid() && !handle.set_metadata(ti.info_section()))
        qWarning() << Q_FUNC_INFO << "Metadata refused:" << reply->url();
}
