#pragma once

#include "common/BigNumber.h"
#include "common/FileVersion.h"
#include "torrent/SeedRequest.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class TorrentManager;

// A movie of a published directory as the start-up load finds it on the disk.
struct CheckedFile
{
    QString key;
    QString movie;
    QString torrentPath;
    // The .torrent file is a valid torrent of the movie: the movie stays published.
    bool published = false;
    // The movie file confirmed to be the content of the torrent (see confirmMovie);
    // invalid when it is missing, so that nothing at its path is served or seeded.
    FileVersion version;
    big_number hash;
    QDateTime torrentTime;
    // -1 when the movie is missing.
    qint64 movieSize = -1;
    // What the engine needs to seed the movie; invalid when the movie itself is missing (an
    // unmounted disk does not cost the movie its torrent).
    SeedRequest seed;
};

// Checks the movies of the published directories on threads of their own: whether each
// one's .torrent file still describes it, and everything the engine needs to seed it. The
// owner's thread takes the results a portion at a time and stays responsive, however many
// thousand files there are.
class PublishedFileCheck
{
public:
    struct Job
    {
        QString key;
        QString movie;
        QString torrentPath;
        // Hash the first and last pieces as well (the movie has namesakes).
        bool checkContent = false;
        // The published directory the movie must lie in.
        QString root;
        // The movie's version when it was last hashed or confirmed; a movie found
        // otherwise has its first and last pieces hashed before it is trusted.
        FileVersion known;
    };

    // movieExts: the configured movie extensions (the settings store stays on the owner's
    // thread). The engine must outlive the check. nextReady, when given, is called on a
    // checking thread whenever the result that take() hands out next has become ready; it
    // must not call back into the check.
    PublishedFileCheck(std::vector<Job> jobs, const TorrentManager *engine, QStringList movieExts,
                       std::function<void()> nextReady = {});
    // Abandons the files not checked yet and waits for the threads.
    ~PublishedFileCheck();
    PublishedFileCheck(const PublishedFileCheck &) = delete;
    PublishedFileCheck &operator=(const PublishedFileCheck &) = delete;

    // At most `most` results, in job order; waits up to `wait` when none is ready yet.
    std::vector<CheckedFile> take(std::size_t most, std::chrono::milliseconds wait);
    // Every job was checked and its result taken.
    bool done() const;

private:
    void run();
    CheckedFile check(const Job &job) const;

    const std::vector<Job> jobs;
    const TorrentManager *const engine;
    const QStringList movieExts;
    const std::function<void()> nextReady;
    mutable std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable room;
    // Job i's result waits in slot i % kMaxWaiting, filled by whichever thread checked it
    // and emptied when taken: no thread is ever that many jobs ahead of the taker.
    std::vector<std::optional<CheckedFile>> results; // guarded by mutex
    std::size_t nextJob = 0;                         // guarded by mutex
    std::size_t taken = 0;                           // guarded by mutex
    bool abandoned = false;                          // guarded by mutex
    std::vector<std::thread> workers;
};
