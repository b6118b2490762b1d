/*
 * Runs the torrents of the engine: opens the port, adds seeds and downloads, holds, removes and
 * reports on them. Torrents are keyed by their SHA-1 info-hash, and a lookup goes either to the
 * registry, which knows the registered ones, or to the session, which also holds those not
 * registered yet. The dispatcher carries the session's alerts to the other parts, by hand during
 * start and by ticks after it succeeds. Most methods assert this object's thread; prepareSeed,
 * isRemoving, metainfoNames and the port mapping calls do not.
 */
#include "torrent/TorrentManager.h"

#include "common/PathHelpers.h"
#include "torrent/AlertDispatcher.h"
#include "torrent/CountryLookup.h"
#include "torrent/EngineHash.h"
#include "torrent/MetadataFetch.h"
#include "torrent/MetadataFiles.h"
#include "torrent/MovieFilePrivate.h"
#include "torrent/MovieRegistry.h"
#include "torrent/SeedPipeline.h"
#include "torrent/SessionHost.h"
#include "torrent/TorrentLinkText.h"

#include "common/SaveFileCommit.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>
#include <QtDebug>

#include <algorithm>
#include <exception>

#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

namespace {

// How long start waits for the session to report its listen sockets. Binding is
// immediate in practice; the bound only keeps a stuck session from freezing the window.
constexpr int kListenWaitMs = 5000;

// A download takes a small share of the seeds' upload: few peers, few upload slots and
// 20 KiB/s.
constexpr int kDownloadMaxConnections = 5;
constexpr int kDownloadMaxUploads = 5;
// Bytes per second: 20 * 1024.
constexpr int kDownloadUploadLimit = 20480;

const char kRemoving[] = "Torrent removing...";

} // namespace

// The registry, the pipeline, the metadata fetch and the dispatcher are all given the host by
// reference, so it must exist before them. The pipeline gets a callback instead of a copy of the
// held hashes, so a hold placed after construction still counts; isHeld asserts the thread, so the
// callback must be called on this one.
TorrentManager::TorrentManager(const QString &downloadDir, const QStringList &movieExts,
                               QObject *parent)
    : QObject(parent), host(std::make_unique<SessionHost>(metadataDirectory())),
      registry(std::make_unique<MovieRegistry>(*host, movieExts)),
      transfers(std::make_unique<TransferActivity>()),
      seeds(new SeedPipeline(
          *host, *registry, [this](const big_number &hash) { return isHeld(hash); }, this)),
      metadata(new MetadataFetch(*host, this)),
      dispatcher(new AlertDispatcher(*host, *registry, *seeds, *metadata, *transfers, this)),
      downloadDir(downloadDir)
{
    // Queued signals can carry these types as arguments only once they are registered. The handle
    // is registered under its full library name as well, because the code spells the namespace
    // with the alias lt.
    qRegisterMetaType<big_number>();
    qRegisterMetaType<lt::torrent_handle>("libtorrent::torrent_handle");
    QDir().mkpath(host->metadataDir());
    QDir().mkpath(downloadDir);
    // Keeps the transfer figures in step with the registry: each hash that is registered or
    // dropped is passed on, so the two need no other link.
    registry->setWatcher([this](const big_number &hash, bool registered) {
        transfers->setRegistered(hash, registered);
    });
    connect(seeds, &SeedPipeline::seedsSettled, this, &TorrentManager::seedsSettled);
    connect(seeds, &SeedPipeline::removalDue, this, &TorrentManager::remove);
}

TorrentManager::~TorrentManager()
{
    // No call may be posted to this object once it is going.
    dispatcher->detach();
    // The session goes first: its network thread ends before the registry entries that
    // hold its handles.
    host.reset();
    registry.reset();
}

// Blocks the caller until the listen state leaves Pending or the wait runs out, and returns false
// for both a refusal and a timeout. Services and ticks begin only after success, and begin resets
// the state to Pending, so a failed start can be repeated with another range.
bool TorrentManager::start(const std::pair<int, int> &portRange)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Alerts already queued must not be taken for the answer to this request.
    dispatcher->dispatch();
    host->listener().begin(portRange);
    const QDeadlineTimer deadline(kListenWaitMs);
    while (host->listener().state() == SessionListener::State::Pending && !deadline.hasExpired()) {
        // Returns null when the time is up, and the loop condition then ends the wait. The
        // deadline may pass between that check and this line, so the wait is at least 1 ms.
        // Dispatching is what brings the answer to the listener; an unrelated alert only causes
        // another round.
        if (host->session().wait_for_alert(
                lt::milliseconds(qMax<qint64>(1, deadline.remainingTime()))))
            dispatcher->dispatch();
    }
    if (host->listener().state() != SessionListener::State::Listening) {
        qWarning() << Q_FUNC_INFO
                   << QStringLiteral("listen port %1 - %2 failed!")
                          .arg(portRange.first)
                          .arg(portRange.second);
        return false;
    }
    host->listener().startServices();
    dispatcher->startTicking();
    return true;
}

void TorrentManager::shutdown()
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Stopped first, so that no later tick works on a session whose torrents have been taken out.
    dispatcher->stopTicking();
    host->shutdown();
}

int TorrentManager::listenPort() const
{
    Q_ASSERT(QThread::currentThread() == thread());
    return host->listener().port();
}

// One port can give several mappings. They are handed out as plain numbers, which the caller keeps
// and gives back to deletePortMapping to end them.
std::vector<int> TorrentManager::addPortMapping(int port)
{
    std::vector<int> numbers;
    for (const lt::port_mapping_t mapping : host->portMappings().add(port))
        numbers.push_back(static_cast<int>(mapping));
    return numbers;
}

void TorrentManager::deletePortMapping(const std::vector<int> &mappings)
{
    std::vector<lt::port_mapping_t> named;
    for (const int number : mappings)
        named.push_back(lt::port_mapping_t{number});
    host->portMappings().remove(named);
}

QString TorrentManager::countryOf(const QString &address) const
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Opened on first use: reading the database costs start-up tens of milliseconds, and
    // peers are looked up only when their page is shown.
    if (!countries)
        countries = std::make_unique<CountryLookup>();
    return countries->countryOf(address);
}

// Does the file work of adding a seed: reads the torrent and the movie's size, compares the stored
// copy and loads the resume data. It asks the session nothing and changes no member, so it need
// not run on this object's thread. An early return leaves the movie and the hash unset, with the
// two paths filled in.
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
    // Checked before the torrent's content is judged: with a damaged torrent and a missing movie,
    // the warning names the movie.
    if (!fileStatus(moviePath, &request.movieSize)) {
        qWarning() << Q_FUNC_INFO << "Storage not exist:" << moviePath;
        return request;
    }
    // A torrent with only a v2 hash is refused too, since every lookup here goes by the SHA-1 one.
    if (!ti || ti->info_hashes().v1.is_all_zeros()) {
        qWarning() << "Invalied torrent: " << torrentFile;
        return request;
    }

    // The torrent is seeded where the movie lies; a bare file name means the working
    // directory rather than an empty save path.
    const QString savePath = QDir::toNativeSeparators(QFileInfo(moviePath).absolutePath());
    request.pieceCount = ti->num_pieces();
    request.movie = std::make_unique<MovieInfo>(ti, savePath, movieExts, moviePath);
    const big_number hash = fromEngineHash(ti->info_hashes().v1);
    // A copy of the same size written after the .torrent file was last changed was made
    // from it, which spares reading thousands of copies at every start. Any other copy is
    // compared byte by byte when the seed is registered, and rewritten only if it differs.
    qint64 copySize = -1;
    QDateTime copyTime;
    // With equal sizes, a copy one minute younger than the .torrent file, or of the same time, is
    // current; one a minute older, or one byte shorter, is not.
    request.copyIsCurrent =
        fileStatus(MetainfoCopies::fileIn(host->metadataDir(), hash), &copySize, &copyTime) &&
        copySize == request.metainfo.size() && copyTime >= request.torrentTime;

    lt::add_torrent_params &params = request.params;
    // ti is empty from here on; the piece count, the movie and the hash had to be taken from it
    // before.
    params.ti = std::move(ti);
    params.save_path = toUtf8String(savePath);
    params.storage_mode = lt::storage_mode_sparse;
    // seed_mode takes the movie as complete without hashing it all on addition, and upload_mode
    // keeps the session from requesting pieces for it. The torrent is described as paused; add
    // clears that flag unless the seed is held.
    params.flags = lt::torrent_flags::seed_mode | lt::torrent_flags::upload_mode |
                   lt::torrent_flags::share_mode | lt::torrent_flags::paused |
                   lt::torrent_flags::apply_ip_filter | lt::torrent_flags::update_subscribe;
    request.resumed = ResumeStore::prepareParams(host->metadataDir(), params);
    request.hash = hash;
    return request;
}

// Adds one seed and waits for the session's answer. The handle is invalid when the files are
// unusable, the torrent is being removed or the session refuses it. Adding the same torrent again
// gives the handle already there.
lt::torrent_handle TorrentManager::add(const QString &torrentFile, const QString &moviePath)
{
    Q_ASSERT(QThread::currentThread() == thread());
    SeedRequest request = prepareSeed(torrentFile, moviePath, registry->movieExts());
    if (!request.isValid())
        return {};
    const big_number hash = request.hash;
    // The session still holds a torrent being removed; handing out that handle would
    // report a seed that is about to vanish.
    if (host->removals().isRemoving(hash)) {
        qWarning() << Q_FUNC_INFO << kRemoving;
        return {};
    }
    // The registry is asked first because it answers without waiting for the session's thread, as
    // find must.
    if (const auto entry = registry->entry(hash))
        return entry->handle;
    // In the session but not registered, such as a download still without metadata: its handle is
    // returned, and the prepared request is dropped without registering a seed.
    if (lt::torrent_handle existing = find(hash); existing.is_valid())
        return existing;

    // Started as it is added, so that the session holds the state the resume file was
    // loaded with; a held one stays paused.
    if (!isHeld(hash)) {
        request.params.flags &= ~lt::torrent_flags::paused;
        request.params.flags |= lt::torrent_flags::auto_managed;
    }
    const lt::torrent_handle handle = host->addPrepared(std::move(request.params), request.resumed);
    // Only params was moved out of the request; the movie, the metainfo and the other fields are
    // still there for the registry.
    if (handle.is_valid())
        registry->registerSeed(handle, request);
    return handle;
}

void TorrentManager::addSeeds(std::vector<SeedRequest> requests)
{
    Q_ASSERT(QThread::currentThread() == thread());
    seeds->addSeeds(std::move(requests));
}

void TorrentManager::finishSeeding()
{
    Q_ASSERT(QThread::currentThread() == thread());
    seeds->finishSeeding();
}

int TorrentManager::pendingSeedCount() const
{
    Q_ASSERT(QThread::currentThread() == thread());
    return seeds->pendingCount();
}

lt::torrent_handle TorrentManager::open(const lt::torrent_info &ti, bool saveTorrentFile)
{
    Q_ASSERT(QThread::currentThread() == thread());
    lt::add_torrent_params params;
    // The parameters share ownership of the metainfo, so the caller's object is copied and need
    // not outlive the call.
    params.ti = std::make_shared<lt::torrent_info>(ti);
    return open(std::move(params), saveTorrentFile);
}

// Opens a download into the download directory, replacing any save path, storage mode and flags
// the parameters came with. A registered torrent gives its present handle; one without a SHA-1
// hash, being removed or still awaiting metadata gives an invalid one.
lt::torrent_handle TorrentManager::open(lt::add_torrent_params params, bool saveTorrentFile)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const big_number hash = SessionHost::v1Hash(params);
    if (hash.isZero()) {
        qWarning() << Q_FUNC_INFO << "No SHA-1 info-hash";
        return {};
    }
    if (host->removals().isRemoving(hash)) {
        qWarning() << Q_FUNC_INFO << kRemoving;
        return {};
    }
    // A torrent waiting for its metadata is in the session but not in the registry, so the
    // registry check below would miss it and it would be added a second time.
    if (metadata->isAwaiting(hash)) {
        qWarning() << Q_FUNC_INFO << "Torrent adding...";
        return {};
    }
    if (const auto entry = registry->entry(hash))
        return entry->handle;

    // Taken now because params is moved into the session below. A seed in the metainfo wins over
    // one from the link; with neither, the string stays empty.
    QString firstSeed;
    if (params.ti && !params.ti->web_seeds().empty())
        firstSeed = QString::fromStdString(params.ti->web_seeds().front().url);
    else if (!params.url_seeds.empty())
        firstSeed = QString::fromStdString(params.url_seeds.front());

    params.save_path = toUtf8String(downloadDir);
    params.storage_mode = lt::storage_mode_sparse;
    // Paused together with auto-managed leaves it to the session's queue to start the torrent.
    params.flags = lt::torrent_flags::paused | lt::torrent_flags::auto_managed |
                   lt::torrent_flags::apply_ip_filter | lt::torrent_flags::update_subscribe;
    const lt::torrent_handle handle = host->addTorrent(std::move(params));
    if (!handle.is_valid())
        return handle;
    // Set on downloads opened here; add puts no such limits on a seed.
    handle.set_max_connections(kDownloadMaxConnections);
    handle.set_max_uploads(kDownloadMaxUploads);
    handle.set_upload_limit(kDownloadUploadLimit);

    // The handle is asked because params has been moved from. Without metainfo there are no files
    // to register yet, so the hash waits in the metadata fetch instead.
    if (handle.torrent_file())
        registry->registerDownload(hash, handle, saveTorrentFile);
    else
        metadata->await(hash, firstSeed);
    return handle;
}

// Takes a magnet link or the path of a .torrent file; anything that does not start with the magnet
// scheme is treated as a path. An unreadable one gives an invalid handle.
lt::torrent_handle TorrentManager::openUri(const QString &uri)
{
    Q_ASSERT(QThread::currentThread() == thread());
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

    // For a file the metainfo's own trackers count, for a link those the parser found. The
    // defaults are a fallback and are never mixed with existing trackers.
    const bool hasTrackers = params.ti ? !params.ti->trackers().empty() : !params.trackers.empty();
    if (!hasTrackers) {
        qDebug().noquote() << QStringLiteral("No trucker in %1, add default trackers!").arg(uri);
        for (const QString &tracker : qAsConst(defaultTrackers)) {
            params.trackers.push_back(toUtf8String(tracker));
            // The tiers run parallel to the trackers, so both must have the same length. Three
            // default trackers end with the tiers 0, 0, 0, which makes them equals in the first
            // tier.
            params.tracker_tiers.resize(params.trackers.size(), 0);
        }
    }
    return open(std::move(params), true);
}

// Looks for the torrent in the order in which it could have got in: the seed pipeline, the
// registry, then the session. A hash found nowhere is ignored, and so is a second removal while
// the first is under way.
void TorrentManager::remove(const big_number &hash, RemoveFlags flags)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (host->removals().isRemoving(hash)) {
        qWarning() << Q_FUNC_INFO << kRemoving;
        return;
    }
    // A seed still on its way into the session leaves it as soon as it arrives.
    if (seeds->deferRemoval(hash, flags))
        return;
    // A torrent removed before its metadata came will never receive it: opening it again
    // must not be refused as still being added.
    metadata->forget(hash);
    // Taken out of the registry before the session is asked, so lookups by hash stop finding it at
    // once, though the session confirms the removal later.
    if (const auto entry = registry->take(hash)) {
        host->removeTorrent(entry->handle, flags);
        return;
    }
    // Reached by torrents never registered, such as a magnet link whose metadata has not come.
    const lt::torrent_handle handle = find(hash);
    if (handle.is_valid()) {
        qDebug() << Q_FUNC_INFO << "impl remove: " << hashToHex(hash);
        host->removeTorrent(handle, flags);
    }
}

bool TorrentManager::isRemoving(const big_number &hash) const
{
    return host->removals().isRemoving(hash);
}

// Keeps a seed paused until releaseSeed. The hash is remembered even when the session does not
// have the torrent, so that add later brings it in paused.
void TorrentManager::holdSeed(const big_number &hash)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Only the first hold is logged; a repeated one still pauses the torrent again.
    const bool first = held.insert(hash).second;
    const lt::torrent_handle torrent = find(hash);
    if (!torrent.is_valid())
        return;
    // Out of the queue first: an auto-managed torrent would be started again by it.
    torrent.unset_flags(lt::torrent_flags::auto_managed);
    torrent.pause();
    if (first)
        qInfo().noquote() << "Seeding paused until the movie is hashed again:" << hashToHex(hash);
}

void TorrentManager::releaseSeed(const big_number &hash)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Without a hold nothing is resumed, so a torrent paused for another reason stays as it is.
    if (held.erase(hash) == 0)
        return;
    const lt::torrent_handle torrent = find(hash);
    // Dropping the hash is enough here: a later add finds no hold and starts the torrent.
    if (!torrent.is_valid())
        return;
    // Gives back the flag holdSeed took away, so the session's queue manages the torrent again.
    torrent.set_flags(lt::torrent_flags::auto_managed);
    torrent.resume();
    qInfo().noquote() << "Seeding resumed:" << hashToHex(hash);
}

bool TorrentManager::isHeld(const big_number &hash) const
{
    Q_ASSERT(QThread::currentThread() == thread());
    return held.count(hash) > 0;
}

// Asks the session, so it also finds torrents that are not registered, at the price of waiting for
// the session's thread.
lt::torrent_handle TorrentManager::find(const big_number &hash) const
{
    Q_ASSERT(QThread::currentThread() == thread());
    return host->find(hash);
}

// Answers from the registry alone and does not wait, but gives an invalid handle for a torrent
// that is in the session without being registered.
lt::torrent_handle TorrentManager::handle(const big_number &hash) const
{
    Q_ASSERT(QThread::currentThread() == thread());
    const auto entry = registry->entry(hash);
    return entry ? entry->handle : lt::torrent_handle();
}

QList<big_number> TorrentManager::torrentHashes() const
{
    Q_ASSERT(QThread::currentThread() == thread());
    return registry->hashes();
}

QSharedPointer<MovieFilePrivate> TorrentManager::movieFile(const big_number &hash) const
{
    Q_ASSERT(QThread::currentThread() == thread());
    return registry->entry(hash);
}

// Empty when the hash is not registered. An entry without movie information still gives a result,
// with a placeholder path and size 0.
std::optional<TorrentManager::RegisteredMovie>
TorrentManager::registeredMovie(const big_number &hash) const
{
    Q_ASSERT(QThread::currentThread() == thread());
    const QSharedPointer<MovieFilePrivate> entry = registry->entry(hash);
    if (!entry)
        return std::nullopt;
    RegisteredMovie movie;
    movie.inSession = entry->handle.is_valid();
    // Movie information alone is not enough: a negative index means no file of the torrent stands
    // for the movie, though a path and a size are still reported.
    movie.hasMovie = entry->info && entry->info->index >= 0;
    movie.path = entry->info ? entry->info->path() : QStringLiteral("No Movie");
    movie.size = entry->info ? entry->info->size : 0;
    return movie;
}

bool TorrentManager::hasTorrent(const big_number &hash) const
{
    Q_ASSERT(QThread::currentThread() == thread());
    // A registered torrent is in the session: only the others are looked up there, which
    // waits for the session's thread.
    return handle(hash).is_valid() || find(hash).is_valid();
}

// Works on registered torrents only; for any other hash nothing is sent and the result is false.
bool TorrentManager::reannounce(const big_number &hash)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const lt::torrent_handle torrent = handle(hash);
    if (!torrent.is_valid())
        return false;
    torrent.force_reannounce();
    return true;
}

// Climbs through the stages and returns at the first condition not met, so the stage tells how far
// the download has come. An unknown hash returns the default result, and the file count and the
// first file are filled in only for Complete.
TorrentManager::Download TorrentManager::download(const big_number &hash) const
{
    Q_ASSERT(QThread::currentThread() == thread());
    Download result;
    const lt::torrent_handle torrent = find(hash);
    if (!torrent.is_valid())
        return result;
    // The save path is left empty unless asked for, and firstFile is built from it below.
    const lt::torrent_status status = torrent.status(
        lt::torrent_handle::query_accurate_download_counters | lt::torrent_handle::query_save_path);
    result.stage = Download::Stage::FetchingMetadata;
    if (!status.has_metadata)
        return result;
    result.stage = Download::Stage::Incomplete;
    // The finished state also covers a torrent whose unwanted pieces are missing, so it only opens
    // the way to the piece count: 99 pieces of 100 stay Incomplete.
    if (status.state != lt::torrent_status::finished && status.state != lt::torrent_status::seeding)
        return result;
    // Every piece must be there, each one having passed its hash check.
    const std::shared_ptr<const lt::torrent_info> info = torrent.torrent_file();
    if (!info || status.num_pieces != info->num_pieces())
        return result;
    result.stage = Download::Stage::Complete;
    result.fileCount = info->num_files();
    if (result.fileCount > 0)
        result.firstFile = QString::fromStdString(status.save_path) + QLatin1Char('/') +
                           QString::fromStdString(info->files().file_path(lt::file_index_t(0)));
    return result;
}

// Writes a minimal .torrent file holding nothing but the info dictionary; trackers and web seeds
// are left out. False, with a warning, when the torrent is unknown, has no metadata yet or the
// file cannot be written.
bool TorrentManager::keepMetainfo(const big_number &hash, const QString &path) const
{
    Q_ASSERT(QThread::currentThread() == thread());
    const lt::torrent_handle torrent = find(hash);
    const std::shared_ptr<const lt::torrent_info> info =
        torrent.is_valid() ? torrent.torrent_file() : nullptr;
    // Writes beside the target and replaces it only on commit, so a failure part way leaves an
    // earlier file at this path untouched.
    QSaveFile file(path);
    if (info) {
        // The info dictionary exactly as received, so the copy has the same info-hash.
        const lt::span<const char> infoSection = info->info_section();
        // Bencoding by hand: "d" opens the outer dictionary, "4:info" is its key with the length
        // in front, the raw section is the value and "e" closes it. Encoding the section anew
        // could change its bytes and with them the hash.
        if (file.open(QIODevice::WriteOnly) && file.write("d4:info") >= 0 &&
            file.write(infoSection.data(), infoSection.size()) >= 0 && file.write("e") >= 0 &&
            commitSaveFile(file))
            return true;
    }
    qWarning() << "Can't keep the metainfo of" << hashToHex(hash) << "in" << path
               << file.errorString();
    return false;
}

// Checks a file written by keepMetainfo or any other .torrent file. The hash covers the info
// dictionary only, so differing trackers do not matter. A missing or damaged file gives false,
// like one of another torrent.
bool TorrentManager::metainfoNames(const QString &path, const big_number &hash)
{
    lt::error_code ec;
    const lt::torrent_info info(QFile::encodeName(path).toStdString(), ec);
    return !ec && fromEngineHash(info.info_hashes().v1) == hash;
}

void TorrentManager::whenCurrent(std::function<void()> done)
{
    Q_ASSERT(QThread::currentThread() == thread());
    dispatcher->whenCurrent(std::move(done));
}

void TorrentManager::whenConnectionsCurrent(std::function<void()> done)
{
    Q_ASSERT(QThread::currentThread() == thread());
    dispatcher->whenConnectionsCurrent(std::move(done));
}

TorrentTotals TorrentManager::totals() const
{
    Q_ASSERT(QThread::currentThread() == thread());
    // The time is passed in and must come from TransferActivity's own clock, here and in the calls
    // below, so that all figures are measured on one scale.
    return transfers->sums(TransferActivity::Clock::now());
}

bool TorrentManager::transfersReported() const
{
    Q_ASSERT(QThread::currentThread() == thread());
    return transfers->allReported();
}

std::vector<TransferItem> TorrentManager::uploadingTorrents() const
{
    Q_ASSERT(QThread::currentThread() == thread());
    return transfers->uploading(TransferActivity::Clock::now());
}

std::optional<TransferItem> TorrentManager::transferItem(const big_number &hash) const
{
    Q_ASSERT(QThread::currentThread() == thread());
    return transfers->itemOf(hash, TransferActivity::Clock::now());
}

TransferActivity::Totals TorrentManager::transferTotals() const
{
    Q_ASSERT(QThread::currentThread() == thread());
    return transfers->totals(TransferActivity::Clock::now());
}

TransferActivity::Totals TorrentManager::transferFigures(const big_number &hash) const
{
    Q_ASSERT(QThread::currentThread() == thread());
    return transfers->figuresOf(hash, TransferActivity::Clock::now());
}

// Lists the peers of each torrent the transfer figures show as connected, asking the session for
// one torrent after another. Each question waits for the session's thread, so the cost grows with
// the number of connected torrents.
QVector<PeerRow> TorrentManager::connectedPeers() const
{
    Q_ASSERT(QThread::currentThread() == thread());
    std::vector<big_number> connected = transfers->connected();
    // Sorting by hash keeps the torrents in the same order from one call to the next, whatever
    // order connected gives them in.
    std::sort(connected.begin(), connected.end());
    QVector<PeerRow> peers;
    std::vector<lt::peer_info> infos;
    for (const big_number &hash : connected) {
        const QSharedPointer<MovieFilePrivate> entry = registry->entry(hash);
        const lt::torrent_handle torrent = handle(hash);
        // The transfer figures may name a torrent the registry no longer has; it is skipped.
        if (!entry || !torrent.is_valid())
            continue;
        const QString fileName = entry->info ? entry->info->path() : QStringLiteral("No Movie");
        try {
            // The torrent can vanish between the check above and this call, which then throws.
            // Only its own rows are lost. The vector is refilled for each torrent, so its memory
            // is reused.
            torrent.get_peer_info(infos);
        } catch (const std::exception &) {
            // Removed meanwhile.
            continue;
        }
        for (const lt::peer_info &info : infos) {
            const QString address = QString::fromStdString(info.ip.address().to_string());
            peers.append(PeerRow::fromPeerInfo(info, fileName, countryOf(address)));
        }
    }
    return peers;
}

quint64 TorrentManager::transferChangeCount() const
{
    Q_ASSERT(QThread::currentThread() == thread());
    return transfers->changeCount();
}

bool TorrentManager::transferChangesSince(quint64 seen, std::vector<big_number> *changed)
{
    Q_ASSERT(QThread::currentThread() == thread());
    return transfers->changedSince(seen, TransferActivity::Clock::now(), changed);
}

// Returns a light handle copied from the session, which does not keep the session alive. Calls
// through it after the session has ended throw, which SessionStatusPass catches.
lt::session_handle TorrentManager::session() const
{
    Q_ASSERT(QThread::currentThread() == thread());
    return host->session();
}

void TorrentManager::trackersChanged(const QStringList &announceList)
{
    Q_ASSERT(QThread::currentThread() == thread());
    qDebug() << Q_FUNC_INFO << announceList;
    // Used by openUri for later links and files without trackers; torrents already added keep the
    // ones they have.
    defaultTrackers = announceList;
}
