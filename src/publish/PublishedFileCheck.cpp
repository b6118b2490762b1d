/*
 * Checks saved movies and their torrent files on a few background threads and hands the results to
 * the owner in job order. Workers claim job indexes one after another, run check() without the
 * lock and put each result in a ring of slots. take() empties the ring from the oldest index on,
 * which lets waiting workers continue. The mutex guards the indexes, the slots and the stop flag;
 * the job list stays unchanged once the workers run.
 */
#include "publish/PublishedFileCheck.h"

#include "publish/TorrentFiles.h"
#include "torrent/MetadataFiles.h"
#include "torrent/TorrentManager.h"

#include <QFileInfo>

#include <algorithm>

namespace {
// The threads stay at most this many files ahead of the owner's thread: results waiting to be
// taken hold the metainfo and resume data of their torrents.
constexpr std::size_t kMaxWaiting = 200;

// Reading and parsing small files is mostly system calls; a few threads keep the disk
// cache and the cores busy without crowding out the session's own threads.
std::size_t workerCount(std::size_t jobs)
{
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // One core and ten jobs give 2 threads, sixteen cores give 4, a single job gives 1 and no jobs
    // give none.
    return std::min({jobs, std::max<std::size_t>(2, cores), std::size_t(4)});
}
} // namespace

PublishedFileCheck::PublishedFileCheck(std::vector<Job> jobs, const TorrentManager *engine,
                                       QStringList movieExts, std::function<void()> nextReady)
    : jobs(std::move(jobs)), engine(engine), movieExts(std::move(movieExts)),
      nextReady(std::move(nextReady)), results(std::min(this->jobs.size(), kMaxWaiting))
{
    for (std::size_t i = workerCount(this->jobs.size()); i > 0; --i)
        workers.emplace_back([this] { run(); });
}

PublishedFileCheck::~PublishedFileCheck()
{
    {
        // Set under the lock, so that a worker between testing the condition and going to sleep
        // cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(mutex);
        abandoned = true;
    }
    room.notify_all();
    for (std::thread &worker : workers)
        worker.join();
}

void PublishedFileCheck::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // Keeps two pending jobs out of one slot: with taken at 5, job 205 would land on slot 5,
        // so it waits until job 5 is taken.
        room.wait(lock, [this] {
            return abandoned || nextJob >= jobs.size() || nextJob < taken + kMaxWaiting;
        });
        if (abandoned || nextJob >= jobs.size())
            return;
        const std::size_t at = nextJob++;
        lock.unlock();
        CheckedFile file = check(jobs[at]);
        lock.lock();
        results[at % kMaxWaiting] = std::move(file);
        // Only the file the owner takes next lets it go on.
        if (at == taken) {
            ready.notify_one();
            if (nextReady) {
                // Unlocked, so that the callback may call take() or done() without deadlock.
                lock.unlock();
                nextReady();
                lock.lock();
            }
        }
    }
}

CheckedFile PublishedFileCheck::check(const Job &job) const
{
    CheckedFile file;
    file.key = job.key;
    file.movie = job.movie;
    file.torrentPath = job.torrentPath;
    file.seed = engine->prepareSeed(job.torrentPath, job.movie, movieExts);
    file.movieSize = file.seed.movieSize;
    if (file.movieSize < 0)
        fileStatus(job.movie, &file.movieSize);
    if (file.seed.isValid()) {
        file.hash = file.seed.hash;
        if (isValidHash(file.hash))
            file.version = confirmMovie(file.seed, job.root, job.known, job.checkContent);
        file.published = file.version.isValid();
        if (!file.published)
            file.seed = SeedRequest();
    } else if (QFileInfo::exists(job.torrentPath) && file.movieSize < 0) {
        // The movie is missing but its torrent file exists: it can still count as published, with
        // no seed request.
        file.hash = infoHashOfTorrentFor(job.torrentPath, job.movie, job.checkContent);
        file.published = isValidHash(file.hash);
    }
    if (file.published) {
        file.torrentTime =
            file.seed.isValid() ? file.seed.torrentTime : QFileInfo(job.torrentPath).lastModified();
    }
    return file;
}

std::vector<CheckedFile> PublishedFileCheck::take(std::size_t most, std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(mutex);
    const auto slot = [this]() -> std::optional<CheckedFile> & {
        return results[taken % kMaxWaiting];
    };
    const auto nextReady = [&] { return taken == jobs.size() || slot().has_value(); };
    ready.wait_for(lock, wait, nextReady);
    std::vector<CheckedFile> portion;
    portion.reserve(std::min(most, jobs.size() - taken));
    // Stops at the first gap: with jobs 0, 1 and 3 finished, only 0 and 1 are returned.
    while (portion.size() < most && taken < jobs.size() && slot()) {
        portion.push_back(std::move(*slot()));
        // A moved-from optional still holds a value; without the reset the slot would look filled
        // for the job 200 places later.
        slot().reset();
        ++taken;
    }
    lock.unlock();
    if (!portion.empty())
        room.notify_all();
    return portion;
}

bool PublishedFileCheck::done() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return taken == jobs.size();
}
