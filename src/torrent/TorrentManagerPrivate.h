#pragma once

#include "common/BigNumber.h"
#include "torrent/CountryLookup.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>

#include <memory>
#include <utility>
#include <vector>

// The session of the torrent engine and the engine's own bookkeeping: the metadata
// directory, the hashes whose removal or metadata is still pending, the listen state and
// the country database.
class TorrentManagerPrivate : public lt::session
{
public:
    enum class ListenState { Idle, Pending, Listening, Failed };

    // Builds the session from the state saved in dir (".ses_state"), not listening and with
    // DHT, local peer discovery and port mapping off until start.
    explicit TorrentManagerPrivate(const QString &dir);
    ~TorrentManagerPrivate();

    // Asks the session to listen on the port range. The answer arrives as alerts, recorded
    // by handleAlerts in listenState.
    void beginListening(const std::pair<int, int> &portRange);
    // Once listening: DHT, local peer discovery, UPnP, NAT-PMP (all off under loopback) and
    // the country database.
    void startServices();

    void shutdown();

    // First stage of dispatch: the engine's own bookkeeping.
    void handleAlerts(const std::vector<lt::alert *> &alerts);
    void saveResumeData(const lt::save_resume_data_alert &alert);

    // Adds with the stored resume data, when there is usable resume data for the torrent.
    lt::torrent_handle addTorrent(lt::add_torrent_params params, bool *resumeLoaded = nullptr);
    // Adds parameters that already carry their resume data; an invalid handle (with a
    // warning) when the session refuses them.
    lt::torrent_handle addPrepared(lt::add_torrent_params params);
    // Merges the usable resume data stored in dir for the torrent into params and drops what
    // the network switch does not allow. Reads files only: safe on any thread.
    static void prepareParams(const QString &dir, lt::add_torrent_params &params,
                              bool *resumeLoaded = nullptr);
    // Deletes the torrent's two metadata files and removes it from the session; options
    // bit 0 also deletes the downloaded files.
    void removeTorrent(const lt::torrent_handle &handle, int options);
    // Writes the metadata-directory copy of a torrent's metainfo; an unchanged copy is not
    // rewritten.
    void saveTorrent(const lt::torrent_handle &handle);
    void saveTorrent(const big_number &hash, const QByteArray &metainfo);

    QString resumeFile(const big_number &hash) const;
    QString torrentFile(const big_number &hash) const;
    static QString resumeFileIn(const QString &dir, const big_number &hash);
    static QString torrentFileIn(const QString &dir, const big_number &hash);
    QString stateFile() const;

    QString metadataDir;
    QList<big_number> removing;
    QList<big_number> awaitingMetadata;
    ListenState listenState = ListenState::Idle;
    int listenPort = 0;
    // Set when the session reported lost alerts: the pending lists must be checked against
    // the session because their confirmations may never come.
    bool alertsDropped = false;
    // Opened by the first country lookup.
    std::unique_ptr<CountryLookup> countries;

private:
    static lt::session_params loadState(const QString &dir);
};
