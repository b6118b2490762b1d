#include "publish/PublishedFileCheck.h"

#include "publish/TorrentFiles.h"
#include "torrent/TorrentManager.h"

#include <QFileInfo>

#include <libtorrent/torrent_info.hpp>

PublishedFileCheck::PublishedFileCheck(std::vector<Job> jobs, const TorrentManager *engine,
                                       QStringList movieExts)
    : jobs(std::move(jobs)), engine(engine), movieExts(std::move(movieExts)),
      worker([this] { run(); })
{
}

PublishedFileCheck::~PublishedFileCheck()
{
    abandoned = true;
    worker.join();
}

void PublishedFileCheck::run()
{
    for (const Job &job : jobs) {
        if (abandoned)
            return;
        CheckedFile file = check(job);
        {
            std::lock_guard<std::mutex> lock(mutex);
            results.push_back(std::move(file));
        }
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
    return portion;
}

bool PublishedFileCheck::done() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return taken == jobs.size();
}
