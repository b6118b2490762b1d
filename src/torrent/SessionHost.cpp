#include "torrent/SessionHost.h"

#include "common/AppPaths.h"
#include "torrent/MetadataFiles.h"
#include "torrent/NetworkPolicy.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QtDebug>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/announce_entry.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/fingerprint.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <chrono>
#include <deque>
#include <functional>

namespace {

// At most this many resume-data requests are outstanding at shutdown, so that the answers
// of thousands of torrents never overflow the alert queue.
constexpr int kMaxOutstandingResumeRequests = 500;
// Shutdown gives up when the session stays silent this long with requests outstanding.
constexpr auto kResumeStallLimit = std::chrono::seconds(60);
// Torrents taken out of the session together when it ends.
constexpr std::size_t kRemovalBatch = 100;

const QString kStateFile = QStringLiteral(".ses_state");

// Overrides whatever the saved state says: the engine is not listening and contacts
// nobody until start.
void makeIdle(lt::settings_pack &pack)
{
    pack.set_str(lt::settings_pack::user_agent, "vorlane./0.16.0.0");
    pack.set_str(lt::settings_pack::peer_fingerprint, lt::generate_fingerprint("LT", 0, 16, 0, 0));
    pack.set_int(lt::settings_pack::alert_mask,
                 lt::alert_category::error | lt::alert_category::storage |
                     lt::alert_category::tracker | lt::alert_category::status |
                     lt::alert_category::piece_progress);
    // Every torrent added at start-up posts a few alerts before the first dispatch tick.
    pack.set_int(lt::settings_pack::alert_queue_size, 100000);
    pack.set_str(lt::settings_pack::listen_interfaces, "");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_str(lt::settings_pack::outgoing_interfaces, loopbackOnly() ? "127.0.0.1" : "");
    if (loopbackOnly())
        pack.set_str(lt::settings_pack::dht_bootstrap_nodes, "");
}

// Hands the session's alerts to take, which returns whether one answered a request, until
// left (which take counts down) is 0; afterEach runs after every batch of alerts. False when
// no request has been answered for the stall limit: the rest are given up.
bool awaitAnswers(lt::session &session, const int &left,
                  const std::function<bool(lt::alert *)> &take,
                  const std::function<void()> &afterEach = {})
{
    auto lastAnswer = std::chrono::steady_clock::now();
    while (left > 0) {
        if (!session.wait_for_alert(lt::seconds(1))) {
            if (std::chrono::steady_clock::now() - lastAnswer > kResumeStallLimit)
                return false;
            continue;
        }
        std::vector<lt::alert *> alerts;
        session.pop_alerts(&alerts);
        for (lt::alert *alert : alerts) {
            if (take(alert))
                lastAnswer = std::chrono::steady_clock::now();
        }
        if (afterEach)
            afterEach();
    }
    return true;
}

lt::remove_flags_t sessionFlags(RemoveFlags flags)
{
    lt::remove_flags_t result;
    if (flags.testFlag(RemoveFlag::DeleteFiles))
        result |= lt::session::delete_files;
    return result;
}

} // namespace

SessionHost::SessionHost(const QString &dir) : directory(dir), ltSession(loadState(dir)) {}

SessionHost::~SessionHost() = default;

lt::session_params SessionHost::loadState(const QString &dir)
{
    lt::session_params params;
    QByteArray bytes;
    if (loadFile(QDir(dir).filePath(kStateFile), bytes)) {
        lt::error_code ec;
        const lt::bdecode_node root = lt::bdecode(
            lt::span<const char>(bytes.constData(), bytes.size()), ec, nullptr, 1000, 1000000);
        if (!ec) {
            try {
                params = lt::read_session_params(root, lt::save_state_flags_t::all());
            } catch (const std::exception &e) {
                qWarning() << Q_FUNC_INFO << "Ignoring session state:" << e.what();
                params = lt::session_params();
            }
        }
    }
    makeIdle(params.settings);
    return params;
}

big_number SessionHost::v1Hash(const lt::add_torrent_params &params)
{
    return params.ti ? params.ti->info_hashes().v1 : params.info_hashes.v1;
}

QString SessionHost::resumeFileIn(const QString &dir, const big_number &hash)
{
    return QDir(dir).filePath(hashToLowerHex(hash) + QLatin1String(".resume"));
}

QString SessionHost::torrentFileIn(const QString &dir, const big_number &hash)
{
    return QDir(dir).filePath(hashToLowerHex(hash) + QLatin1String(".torrent"));
}

QString SessionHost::resumeFile(const big_number &hash) const
{
    return resumeFileIn(directory, hash);
}

QString SessionHost::torrentFile(const big_number &hash) const
{
    return torrentFileIn(directory, hash);
}

QString SessionHost::stateFile() const
{
    return QDir(directory).filePath(kStateFile);
}

void SessionHost::beginListening(const std::pair<int, int> &portRange)
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    const int first = qBound(0, portRange.first, 65535);
    const int last = qBound(first, portRange.second, 65535);
    const std::string interfaces =
        (loopbackOnly() ? "127.0.0.1:" : "0.0.0.0:") + std::to_string(first);
    const bool unchanged =
        ltSession.get_settings().get_str(lt::settings_pack::listen_interfaces) == interfaces;

    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::user_agent, "vorlane./0.16.0.0");
    pack.set_int(lt::settings_pack::active_seeds, 90000);
    pack.set_int(lt::settings_pack::active_limit, 90000);
    pack.set_str(lt::settings_pack::listen_interfaces, interfaces);
    pack.set_int(lt::settings_pack::max_retry_port_bind, last - first);
    // Outside the range means failure, not a port the system picks.
    pack.set_bool(lt::settings_pack::listen_system_port_fallback, false);
    listening = ListenState::Pending;
    boundPort = 0;
    ltSession.apply_settings(std::move(pack));

    // The same interface again opens nothing new and posts no alert: either the socket is
    // already there, or it is opened once more.
    if (unchanged) {
        if (ltSession.is_listening()) {
            listening = ListenState::Listening;
            boundPort = ltSession.listen_port();
        } else {
            ltSession.reopen_network_sockets();
        }
    }
}

void SessionHost::startServices()
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    const bool wide = !loopbackOnly();
    lt::settings_pack pack;
    pack.set_bool(lt::settings_pack::enable_upnp, wide);
    pack.set_bool(lt::settings_pack::enable_natpmp, wide);
    pack.set_bool(lt::settings_pack::enable_lsd, wide);
    pack.set_bool(lt::settings_pack::enable_dht, wide);
    pack.set_str(lt::settings_pack::dht_bootstrap_nodes,
                 wide ? "router.bittorrent.com:6881,router.utorrent.com:6881,"
                        "dht.transmissionbt.com:6881,dht.libtorrent.org:25401"
                      : "");
    pack.set_int(lt::settings_pack::dht_max_peers_reply, 100);
    pack.set_int(lt::settings_pack::dht_search_branching, 5);
    pack.set_int(lt::settings_pack::dht_max_fail_count, 20);
    pack.set_int(lt::settings_pack::dht_max_torrents, 2000);
    pack.set_int(lt::settings_pack::dht_max_dht_items, 700);
    pack.set_int(lt::settings_pack::dht_max_torrent_search_reply, 20);
    pack.set_bool(lt::settings_pack::dht_restrict_routing_ips, true);
    pack.set_bool(lt::settings_pack::dht_restrict_search_ips, true);
    ltSession.apply_settings(std::move(pack));
}

void SessionHost::listenSucceeded(const lt::listen_succeeded_alert &alert)
{
    if (alert.socket_type == lt::socket_type_t::tcp) {
        qInfo() << "Listening on" << QString::fromStdString(alert.message());
        listening = ListenState::Listening;
        boundPort = alert.port;
    }
}

void SessionHost::listenFailed(const lt::listen_failed_alert &alert)
{
    qWarning() << "Listen failed:" << QString::fromStdString(alert.message());
    if (alert.socket_type == lt::socket_type_t::tcp && listening == ListenState::Pending)
        listening = ListenState::Failed;
}

std::vector<lt::port_mapping_t> SessionHost::addPortMapping(int port)
{
    if (loopbackOnly() || port <= 0 || port > 65535)
        return {};
    return ltSession.add_port_mapping(lt::portmap_protocol::tcp, port, port);
}

void SessionHost::deletePortMapping(const std::vector<lt::port_mapping_t> &mappings)
{
    for (const lt::port_mapping_t mapping : mappings) {
        if (static_cast<int>(mapping) >= 0)
            ltSession.delete_port_mapping(mapping);
    }
}

void SessionHost::saveResumeData(const lt::save_resume_data_alert &alert)
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    const big_number hash = alert.params.info_hashes.v1;
    // A removed torrent keeps no resume file, even when an answer was still on its way.
    if (hash.is_all_zeros() || removing.contains(hash))
        return;
    saveFile(resumeFile(hash), lt::write_resume_data_buf(alert.params));
}

bool SessionHost::prepareParams(const QString &dir, lt::add_torrent_params &params)
{
    const big_number hash = v1Hash(params);
    bool resumed = false;
    QByteArray bytes;
    if (!hash.is_all_zeros() && loadFile(resumeFileIn(dir, hash), bytes)) {
        lt::error_code ec;
        lt::add_torrent_params resume =
            lt::read_resume_data(lt::span<const char>(bytes.constData(), bytes.size()), ec);
        const big_number resumeHash = resume.info_hashes.v1;
        if (!ec && (resumeHash == hash || resumeHash.is_all_zeros())) {
            // The resume data brings progress and statistics; what to add and how stays the
            // caller's.
            resume.ti = std::move(params.ti);
            resume.info_hashes = params.info_hashes;
            resume.save_path = std::move(params.save_path);
            resume.flags = params.flags;
            resume.storage_mode = params.storage_mode;
            resume.tracker_tiers.resize(resume.trackers.size(), 0);
            for (std::size_t i = 0; i < params.trackers.size(); ++i) {
                resume.trackers.push_back(params.trackers[i]);
                resume.tracker_tiers.push_back(
                    i < params.tracker_tiers.size() ? params.tracker_tiers[i] : 0);
            }
            for (std::string &seed : params.url_seeds)
                resume.url_seeds.push_back(std::move(seed));
            params = std::move(resume);
            resumed = true;
        } else {
            qWarning() << Q_FUNC_INFO
                       << "Ignoring unusable resume data:" << resumeFileIn(dir, hash);
        }
    }
    restrictToReachable(params);
    return resumed;
}

lt::torrent_handle SessionHost::addTorrent(lt::add_torrent_params params)
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    const bool resumed = prepareParams(directory, params);
    return addPrepared(std::move(params), resumed);
}

void SessionHost::rememberLoaded(lt::add_torrent_params &params, bool resumed)
{
    const big_number hash = v1Hash(params);
    if (!resumed) {
        // Nothing on disk yet: saved at the next shutdown, whatever happens meanwhile.
        params.flags |= lt::torrent_flags::need_save_resume;
        loaded.erase(hash);
        return;
    }
    LoadedState state;
    state.flags = params.flags & kComparedFlags;
    const int pieces = params.ti && params.ti->is_valid() ? params.ti->num_pieces() : -1;
    state.complete =
        (params.flags & lt::torrent_flags::seed_mode) ||
        (pieces > 0 && params.have_pieces.size() == pieces && params.have_pieces.all_set());
    state.savePath = params.save_path;
    loaded[hash] = std::move(state);
}

bool SessionHost::changedSinceLoad(const lt::torrent_status &status) const
{
    const auto found = loaded.find(status.info_hashes.v1);
    if (found == loaded.end())
        return true;
    const LoadedState &state = found->second;
    // Payload moved in either direction changes the totals the resume data keeps.
    return status.total_payload_upload > 0 || status.total_payload_download > 0 ||
           (status.flags & kComparedFlags) != state.flags ||
           (status.is_seeding || status.is_finished) != state.complete ||
           status.save_path != state.savePath;
}

void SessionHost::addPreparedAsync(lt::add_torrent_params params, bool resumed)
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    rememberLoaded(params, resumed);
    ltSession.async_add_torrent(std::move(params));
}

lt::torrent_handle SessionHost::addPrepared(lt::add_torrent_params params, bool resumed)
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    const big_number hash = v1Hash(params);
    rememberLoaded(params, resumed);
    lt::error_code ec;
    lt::torrent_handle handle = ltSession.add_torrent(std::move(params), ec);
    if (ec) {
        qWarning() << Q_FUNC_INFO << "Cannot add" << hashToHex(hash) << ":"
                   << QString::fromStdString(ec.message());
        return {};
    }
    return handle;
}

lt::torrent_handle SessionHost::find(const big_number &hash) const
{
    return ltSession.find_torrent(hash);
}

void SessionHost::removeTorrent(const lt::torrent_handle &handle, RemoveFlags flags)
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    const big_number hash = handle.info_hashes().v1;
    QFile::remove(torrentFile(hash));
    QFile::remove(resumeFile(hash));
    loaded.erase(hash);
    ltSession.remove_torrent(handle, sessionFlags(flags));
    removing.append(hash);
}

void SessionHost::reconcileRemovals()
{
    const QList<big_number> pending = removing;
    for (const big_number &hash : pending) {
        if (!find(hash).is_valid())
            removing.removeAll(hash);
    }
}

void SessionHost::saveTorrent(const lt::torrent_handle &handle)
{
    const std::shared_ptr<const lt::torrent_info> ti = handle.torrent_file();
    if (!ti || !ti->is_valid())
        return;
    lt::add_torrent_params params;
    params.ti = std::const_pointer_cast<lt::torrent_info>(ti);
    for (const lt::announce_entry &tracker : handle.trackers()) {
        params.trackers.push_back(tracker.url);
        params.tracker_tiers.push_back(tracker.tier);
    }
    for (const lt::web_seed_entry &seed : ti->web_seeds())
        params.url_seeds.push_back(seed.url);
    try {
        const std::vector<char> buffer = lt::write_torrent_file_buf(params, {});
        saveTorrent(ti->info_hashes().v1, QByteArray(buffer.data(), int(buffer.size())));
    } catch (const std::exception &e) {
        qWarning() << Q_FUNC_INFO << "Cannot write the metainfo:" << e.what();
    }
}

void SessionHost::saveTorrent(const big_number &hash, const QByteArray &metainfo)
{
    // Start-up re-adds every published torrent; an unchanged copy is not written again.
    const QString path = torrentFile(hash);
    QByteArray current;
    if (loadFile(path, current) && current == metainfo)
        return;
    saveFile(path, metainfo.constData(), metainfo.size());
}

void SessionHost::shutdown()
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    // The session is not paused first: pausing stops every torrent at once, and libtorrent's
    // cost of stopping torrents together grows with the square of their number (about 5 s
    // of a shutdown with 50,000 torrents). Resume data taken from running torrents is as
    // complete; the torrents then stop as they leave the session, a batch at a time.
    qDebug("saving resume data");
    int left = 0;
    int failed = 0;
    int paused = 0;

    // Only the torrents to save are copied out of the session: with thousands of unchanged
    // seeds, a status of each would cost more than the saving.
    int total = 0;
    std::deque<lt::torrent_handle> queued;
    const std::vector<lt::torrent_status> statuses = ltSession.get_torrent_status(
        [&](const lt::torrent_status &status) {
            ++total;
            return status.has_metadata && status.need_save_resume && changedSinceLoad(status);
        },
        lt::torrent_handle::query_save_path);
    // One line for the whole pass rather than one per torrent: with thousands of seeds the
    // log would otherwise hold little else.
    for (const lt::torrent_status &status : statuses) {
        if (status.handle.is_valid())
            queued.push_back(status.handle);
    }
    const int requested = int(queued.size());
    const auto requestMore = [&] {
        while (!queued.empty() && left < kMaxOutstandingResumeRequests) {
            queued.front().save_resume_data();
            queued.pop_front();
            ++left;
        }
    };
    requestMore();
    qDebug("waiting for resume data of %d of %d torrents", requested, total);

    const bool answered = awaitAnswers(
        ltSession, left,
        [&](lt::alert *alert) {
            if (lt::alert_cast<lt::torrent_paused_alert>(alert)) {
                ++paused;
            } else if (lt::alert_cast<lt::save_resume_data_failed_alert>(alert)) {
                ++failed;
                --left;
                return true;
            } else if (const auto *resume = lt::alert_cast<lt::save_resume_data_alert>(alert)) {
                --left;
                saveResumeData(*resume);
                return true;
            }
            return false;
        },
        requestMore);
    if (!answered)
        qWarning("giving up on %d outstanding resume data requests", int(left + queued.size()));

    qDebug("resume data: %d saved, %d failed, %d torrents paused",
           requested - failed - left - int(queued.size()), failed, paused);
    qDebug("saving session state");
    saveFile(stateFile(), lt::write_session_params_buf(ltSession.session_state(),
                                                       lt::save_state_flags_t::all()));
    removeTorrentsInBatches();
    qDebug("closing session");
}

void SessionHost::removeTorrentsInBatches()
{
    // Ending the session would stop all its torrents in one go (see shutdown). Taken out of
    // the session a batch at a time, each batch costs the same. Only the session forgets
    // them: their files and resume data stay as they are.
    const std::vector<lt::torrent_handle> handles = ltSession.get_torrents();
    for (std::size_t first = 0; first < handles.size(); first += kRemovalBatch) {
        const std::size_t end = std::min(handles.size(), first + kRemovalBatch);
        int left = 0;
        for (std::size_t i = first; i < end; ++i) {
            ltSession.remove_torrent(handles[i]);
            ++left;
        }
        const bool answered = awaitAnswers(ltSession, left, [&left](lt::alert *alert) {
            if (!lt::alert_cast<lt::torrent_removed_alert>(alert))
                return false;
            --left;
            return true;
        });
        if (!answered)
            return;
    }
}
