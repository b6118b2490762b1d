#pragma once

#include "common/BigNumber.h"
#include "torrent/RemoveFlags.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QThread>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert.hpp>
#include <libtorrent/portmap.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_flags.hpp>

#include <unordered_map>
#include <utility>
#include <vector>

// The engine's BitTorrent session and the files it keeps in the metadata directory: builds
// the session from the saved state (".ses_state"), opens the listen socket and the network
// services, writes resume data and metainfo copies, removes torrents with their files and
// remembers which removals the session has not confirmed yet. Used on the services' thread only,
// except prepareParams and the path helpers, which only read files.
class SessionHost
{
public:
    enum class ListenState { Idle, Pending, Listening, Failed };

    // Builds the session from the state saved in dir (".ses_state"), not listening and with
    // DHT, local peer discovery and port mapping off until start.
    explicit SessionHost(const QString &dir);
    ~SessionHost();
    SessionHost(const SessionHost &) = delete;
    SessionHost &operator=(const SessionHost &) = delete;

    lt::session &session() { return ltSession; }
    const lt::session &session() const { return ltSession; }
    const QString &metadataDir() const { return directory; }

    // Asks the session to listen on the port range. The answer arrives as alerts, handed to
    // listenSucceeded and listenFailed.
    void beginListening(const std::pair<int, int> &portRange);
    void listenSucceeded(const lt::listen_succeeded_alert &alert);
    void listenFailed(const lt::listen_failed_alert &alert);
    ListenState listenState() const { return listening; }
    // The TCP port the session listens on; 0 unless listening.
    int listenPort() const { return listening == ListenState::Listening ? boundPort : 0; }
    // Once listening: DHT, local peer discovery, UPnP, NAT-PMP (all off under loopback).
    void startServices();

    // Thread-safe (the session serialises the calls): forwards a TCP port on the router.
    // Empty under loopback or for a port outside 1..65535.
    std::vector<lt::port_mapping_t> addPortMapping(int port);
    void deletePortMapping(const std::vector<lt::port_mapping_t> &mappings);

    // Pauses the session, writes the resume data of every torrent whose state changed since
    // it was loaded from its resume file, and the session state.
    void shutdown();

    void saveResumeData(const lt::save_resume_data_alert &alert);

    // Adds with the stored resume data, when there is usable resume data for the torrent.
    lt::torrent_handle addTorrent(lt::add_torrent_params params);
    // Adds parameters that already carry their resume data; an invalid handle (with a
    // warning) when the session refuses them. resumed tells that the data came from the
    // torrent's resume file (see prepareParams).
    lt::torrent_handle addPrepared(lt::add_torrent_params params, bool resumed);
    // The same without waiting for the session: the answer is an add_torrent_alert.
    void addPreparedAsync(lt::add_torrent_params params, bool resumed);
    // Merges the usable resume data stored in dir for the torrent into params and drops what
    // the network switch does not allow; whether there was usable resume data. Reads files
    // only: safe on any thread.
    static bool prepareParams(const QString &dir, lt::add_torrent_params &params);

    // Any torrent in the session.
    lt::torrent_handle find(const big_number &hash) const;

    // Deletes the torrent's two metadata files and asks the session to remove it; the
    // torrent counts as being removed until removalConfirmed.
    void removeTorrent(const lt::torrent_handle &handle, RemoveFlags flags);
    bool isRemoving(const big_number &hash) const { return removing.contains(hash); }
    // The session reported one removal of the torrent.
    void removalConfirmed(const big_number &hash) { removing.removeOne(hash); }
    // Forgets the removals the session has finished although their confirmation was lost.
    void reconcileRemovals();

    // Writes the metadata-directory copy of a torrent's metainfo; an unchanged copy is not
    // rewritten.
    void saveTorrent(const lt::torrent_handle &handle);
    void saveTorrent(const big_number &hash, const QByteArray &metainfo);

    // The SHA-1 info-hash the parameters add, from the metainfo when they carry one.
    static big_number v1Hash(const lt::add_torrent_params &params);
    static QString resumeFileIn(const QString &dir, const big_number &hash);
    static QString torrentFileIn(const QString &dir, const big_number &hash);

private:
    // What a torrent loaded from its resume file looked like when it was added. The session
    // flags every torrent it loads as needing its resume data saved (a complete torrent is
    // "finished" again on every load), so shutdown compares with this instead: a torrent
    // that still looks the same, moved no payload and was not edited keeps its file as is.
    struct LoadedState
    {
        lt::torrent_flags_t flags;
        bool complete = false;
        std::string savePath;
    };
    static constexpr lt::torrent_flags_t kComparedFlags =
        lt::torrent_flags::paused | lt::torrent_flags::auto_managed |
        lt::torrent_flags::upload_mode | lt::torrent_flags::share_mode |
        lt::torrent_flags::super_seeding | lt::torrent_flags::sequential_download;

    // Records what a torrent about to be added was loaded with; one without resume data is
    // marked to be saved.
    void rememberLoaded(lt::add_torrent_params &params, bool resumed);
    // Whether the session's copy of the resume data differs from the file it was loaded
    // from. Runs on the session's thread while the caller waits for it.
    bool changedSinceLoad(const lt::torrent_status &status) const;
    static lt::session_params loadState(const QString &dir);
    QString resumeFile(const big_number &hash) const;
    QString torrentFile(const big_number &hash) const;
    QString stateFile() const;
    // Takes every torrent out of the session before the session ends.
    void removeTorrentsInBatches();

    const QString directory;
    lt::session ltSession;
    // Hashes whose removal the session has not confirmed; a hash removed twice is listed
    // twice.
    QList<big_number> removing;
    std::unordered_map<big_number, LoadedState> loaded;
    ListenState listening = ListenState::Idle;
    int boundPort = 0;
    // The services' thread, where every call but those said to be safe elsewhere comes from.
    QThread *const servicesThread = QThread::currentThread();
};
