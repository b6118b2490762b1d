#pragma once

#include "common/BigNumber.h"

#include <QString>
#include <QThread>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/fwd.hpp>
#include <libtorrent/torrent_flags.hpp>

#include <memory>
#include <string>
#include <unordered_map>

class TorrentRemovals;

// The resume data of the torrents ("<hex>.resume" in the metadata directory): merged into a
// torrent's parameters when it is added, written when the session hands it over, and at
// shutdown asked for only from the torrents that changed since they were loaded.
class ResumeStore
{
public:
    // A torrent removals lists as being removed keeps no resume file.
    ResumeStore(const QString &dir, const TorrentRemovals &removals);

    // Merges the usable resume data stored in dir for the torrent into params and drops what
    // the network switch does not allow; whether there was usable resume data. Reads files
    // only: safe on any thread.
    static bool prepareParams(const QString &dir, lt::add_torrent_params &params);
    static QString fileIn(const QString &dir, const big_number &hash);

    // Records what a torrent about to be added was loaded with (resumed: from its resume
    // file, see prepareParams); one without resume data is marked to be saved.
    void remember(lt::add_torrent_params &params, bool resumed);
    // Deletes the torrent's resume file and what was recorded of it.
    void forget(const big_number &hash);
    void save(const lt::save_resume_data_alert &alert) const;
    // Writes the resume data of every torrent whose state changed since it was loaded, a few
    // hundred requests at a time. Blocks until the session answered every request or stayed
    // silent for a minute.
    void saveChanged(lt::session &session);

private:
    // What a torrent loaded from its resume file looked like when it was added. The session
    // flags every torrent it loads as needing its resume data saved (a complete torrent is
    // "finished" again on every load), so shutdown compares with this instead: a torrent
    // that still looks the same, moved no payload and was not edited keeps its file as is.
    struct LoadedState
    {
        lt::torrent_flags_t flags;
        bool complete = false;
        // Shared by the torrents of a directory, which are loaded one after another.
        std::shared_ptr<const std::string> savePath;
    };
    static constexpr lt::torrent_flags_t kComparedFlags =
        lt::torrent_flags::paused | lt::torrent_flags::auto_managed |
        lt::torrent_flags::upload_mode | lt::torrent_flags::share_mode |
        lt::torrent_flags::super_seeding | lt::torrent_flags::sequential_download;

    // Whether the session's copy of the resume data differs from the file it was loaded
    // from. Runs on the session's thread while the caller waits for it.
    bool changedSinceLoad(const lt::torrent_status &status) const;

    const QString directory;
    const TorrentRemovals &removals;
    std::unordered_map<big_number, LoadedState> loaded;
    std::shared_ptr<const std::string> lastSavePath;
    // The services' thread, where every call but those said to be safe elsewhere comes from.
    QThread *const servicesThread = QThread::currentThread();
};
