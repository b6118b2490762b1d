#include "publish/PublishedFileCheck.h"

#include "publish/TorrentFiles.h"
#include "torrent/TorrentManager.h"

#include <QFileInfo>

#include <libtorrent/torrent_info.hpp>

namespace {
// The thread stays at most this many files ahead of the GUI thread: results waiting to be
// taken hold the metainfo and resume data of their torrents.
constexpr std::size_t kMaxWaiting = 200;
} // namespace

PublishedFileCheck::PublishedFileCheck(std::vector<Job> jobs, const TorrentManager *engine,
                                       QStringList movieExts)
    : jobs(std::move(jobs)), engine(engine), movieExts(std::move(movieExts)),
      worker([this] { run(); })
{
}

PublishedFileCheck::~PublishedFileCheck()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        abandoned = true;
    }
    room.notify_one();
    worker.join();
}

void PublishedFileCheck::run()
{
    for (const Job &job : jobs) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (abandoned)
                return;
        }
        CheckedFile file = check(job);
        std::unique_lock<std::mutex> lock(mutex);
        room.wait(lock, [this] { return abandoned || results.size() < kMaxWaiting; });
        if (abandoned)
            return;
        results.push_back(std::move(file));
        lock.unlock();
        ready.notify_one();
    }
}

CheckedFile PublishedFileCheck::check(const Job &job) const
{
    CheckedFile file;
    file.key = job.key;
    file.movie = job.movie;
    file.torrentPath = job.torrentPath;
    file.seed = engine->prepareSeed(job.torrentPath, job.movie, movieExts);
    if (file.seed.isValid()) {
        file.hash = file.seed.hash;
        file.published =
            isValidHash(file.hash) && torrentDescribesMovie(*file.seed.params.ti, job.torrentPath,
                                                            job.movie, job.checkContent);
        if (!file.published)
            file.seed = SeedRequest();
    } else if (QFileInfo::exists(job.torrentPath) && !QFileInfo::exists(job.movie)) {
        file.hash = infoHashOfTorrentFor(job.torrentPath, job.movie, job.checkContent);
        file.published = isValidHash(file.hash);
    }
    if (file.published)
        file.torrentTime = QFileInfo(job.torrentPath).lastModified();
    return file;
}

std::vector<CheckedFile> PublishedFileCheck::take(std::size_t most, std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(mutex);
    ready.wait_for(lock, wait, [this] { return !results.empty() || taken == jobs.size(); });
    std::vector<CheckedFile> portion;
    while (!results.empty() && portion.size() < most) {
        portion.push_back(std::move(results.front()));
        results.pop_front();
    }
    taken += portion.size();
    lock.unlock();
    room.notify_one();
    return portion;
}

bool PublishedFileCheck::done() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return taken == jobs.size();
}
