#include "torrent/ResumeStore.h"

#include "torrent/EngineHash.h"
#include "torrent/MetadataFiles.h"
#include "torrent/NetworkPolicy.h"
#include "torrent/SessionAnswers.h"
#include "torrent/SessionHost.h"
#include "torrent/TorrentRemovals.h"

#include <QDir>
#include <QFile>
#include <QtDebug>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <deque>

namespace {

// At most this many resume-data requests are outstanding at shutdown, so that the answers
// of thousands of torrents never overflow the alert queue.
constexpr int kMaxOutstandingResumeRequests = 500;

} // namespace

ResumeStore::ResumeStore(const QString &dir, const TorrentRemovals &removals)
    : directory(dir), removals(removals)
{
}

QString ResumeStore::fileIn(const QString &dir, const big_number &hash)
{
    return QDir(dir).filePath(hashToLowerHex(hash) + QLatin1String(".resume"));
}

bool ResumeStore::prepareParams(const QString &dir, lt::add_torrent_params &params)
{
    const big_number hash = SessionHost::v1Hash(params);
    bool resumed = false;
    QByteArray bytes;
    if (!hash.isZero() && loadFile(fileIn(dir, hash), bytes)) {
        lt::error_code ec;
        lt::add_torrent_params resume =
            lt::read_resume_data(lt::span<const char>(bytes.constData(), bytes.size()), ec);
        const big_number resumeHash = fromEngineHash(resume.info_hashes.v1);
        if (!ec && (resumeHash == hash || resumeHash.isZero())) {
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
            qWarning() << Q_FUNC_INFO << "Ignoring unusable resume data:" << fileIn(dir, hash);
        }
    }
    restrictToReachable(params);
    return resumed;
}

void ResumeStore::remember(lt::add_torrent_params &params, bool resumed)
{
    const big_number hash = SessionHost::v1Hash(params);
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
    if (!lastSavePath || *lastSavePath != params.save_path)
        lastSavePath = std::make_shared<const std::string>(params.save_path);
    state.savePath = lastSavePath;
    loaded[hash] = std::move(state);
}

void ResumeStore::forget(const big_number &hash)
{
    QFile::remove(fileIn(directory, hash));
    loaded.erase(hash);
}

void ResumeStore::save(const lt::save_resume_data_alert &alert) const
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    const big_number hash = fromEngineHash(alert.params.info_hashes.v1);
    // A removed torrent keeps no resume file, even when an answer was still on its way.
    if (hash.isZero() || removals.isRemoving(hash))
        return;
    saveFile(fileIn(directory, hash), lt::write_resume_data_buf(alert.params));
}

bool ResumeStore::changedSinceLoad(const lt::torrent_status &status) const
{
    const auto found = loaded.find(fromEngineHash(status.info_hashes.v1));
    if (found == loaded.end())
        return true;
    const LoadedState &state = found->second;
    // Payload moved in either direction changes the totals the resume data keeps.
    return status.total_payload_upload > 0 || status.total_payload_download > 0 ||
           (status.flags & kComparedFlags) != state.flags ||
           (status.is_seeding || status.is_finished) != state.complete ||
           status.save_path != *state.savePath;
}

void ResumeStore::saveChanged(lt::session &session)
{
    qDebug("saving resume data");
    int left = 0;
    int failed = 0;
    int paused = 0;

    // Only the torrents to save are copied out of the session: with thousands of unchanged
    // seeds, a status of each would cost more than the saving.
    int total = 0;
    std::deque<lt::torrent_handle> queued;
    const std::vector<lt::torrent_status> statuses = session.get_torrent_status(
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

    const bool answered = awaitSessionAnswers(
        session, left,
        [&](lt::alert *alert) {
            if (lt::alert_cast<lt::torrent_paused_alert>(alert)) {
                ++paused;
            } else if (lt::alert_cast<lt::save_resume_data_failed_alert>(alert)) {
                ++failed;
                --left;
                return true;
            } else if (const auto *resume = lt::alert_cast<lt::save_resume_data_alert>(alert)) {
                --left;
                save(*resume);
                return true;
            }
            return false;
        },
        requestMore);
    if (!answered)
        qWarning("giving up on %d outstanding resume data requests", int(left + queued.size()));

    qDebug("resume data: %d saved, %d failed, %d torrents paused",
           requested - failed - left - int(queued.size()), failed, paused);
}
