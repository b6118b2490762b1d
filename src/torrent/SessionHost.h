#pragma once

#include "common/BigNumber.h"
#include "torrent/MetainfoCopies.h"
#include "torrent/PortMappings.h"
#include "torrent/RemoveFlags.h"
#include "torrent/ResumeStore.h"
#include "torrent/SessionListener.h"
#include "torrent/SessionStateFile.h"
#include "torrent/TorrentRemovals.h"

#include <QString>
#include <QThread>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/session.hpp>

// The engine's BitTorrent session with the parts that look after it: its saved state, its
// listen socket, the port mappings, the resume data, the removals and the metainfo copies.
// Adds torrents and ends the session. Used on the services' thread only, except
// ResumeStore::prepareParams and the path helpers, which only read files, and the port
// mappings.
class SessionHost
{
public:
    // Builds the session from the state saved in dir (".ses_state"), not listening and with
    // DHT, local peer discovery and port mapping off until start.
    explicit SessionHost(const QString &dir);
    ~SessionHost();
    SessionHost(const SessionHost &) = delete;
    SessionHost &operator=(const SessionHost &) = delete;

    lt::session &session() { return ltSession; }
    const lt::session &session() const { return ltSession; }
    const QString &metadataDir() const { return directory; }

    SessionListener &listener() { return listening; }
    const SessionListener &listener() const { return listening; }
    PortMappings &portMappings() { return mappings; }
    ResumeStore &resume() { return resumeData; }
    TorrentRemovals &removals() { return removing; }
    const TorrentRemovals &removals() const { return removing; }
    const MetainfoCopies &metainfo() const { return copies; }

    // Writes the resume data of every torrent whose state changed since it was loaded from
    // its resume file and the session state, then takes the torrents out of the session.
    void shutdown();

    // Adds with the stored resume data, when there is usable resume data for the torrent.
    lt::torrent_handle addTorrent(lt::add_torrent_params params);
    // Adds parameters that already carry their resume data; an invalid handle (with a
    // warning) when the session refuses them. resumed tells that the data came from the
    // torrent's resume file (see ResumeStore::prepareParams).
    lt::torrent_handle addPrepared(lt::add_torrent_params params, bool resumed);
    // The same without waiting for the session: the answer is an add_torrent_alert. later:
    // flags the torrent is given once it is in the session, left out of the addition; its
    // resume data counts as unchanged when it has them.
    void addPreparedAsync(lt::add_torrent_params params, bool resumed,
                          lt::torrent_flags_t later = {});

    // Any torrent in the session.
    lt::torrent_handle find(const big_number &hash) const;

    // Deletes the torrent's two metadata files and asks the session to remove it; the
    // torrent counts as being removed until the session confirms it (see removals).
    void removeTorrent(const lt::torrent_handle &handle, RemoveFlags flags);

    // The SHA-1 info-hash the parameters add, from the metainfo when they carry one.
    static big_number v1Hash(const lt::add_torrent_params &params);

private:
    const QString directory;
    const SessionStateFile stateFile;
    lt::session ltSession;
    SessionListener listening;
    PortMappings mappings;
    TorrentRemovals removing;
    ResumeStore resumeData;
    MetainfoCopies copies;
    // The services' thread, where every call but those said to be safe elsewhere comes from.
    QThread *const servicesThread = QThread::currentThread();
};
