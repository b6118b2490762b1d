#include "publish/SavedStateLoad.h"

#include "publish/CreationQueue.h"
#include "publish/FileTreeModel.h"
#include "publish/PublishedDirectories.h"
#include "settings/ApplicationSettings.h"
#include "torrent/TorrentManager.h"

#include <QDebug>
#include <QFile>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <numeric>

namespace {

// Forced tracker announces after start-up are spread out, this many per round.
constexpr int kAnnouncesPerRound = 5;
constexpr int kAnnounceIntervalMs = 3000;
// While loading, the event loop runs after each portion of this many checked files.
constexpr std::size_t kLoadPortion = 50;
// ... and after listing directories holding about this many files.
constexpr std::size_t kListPortion = 5000;

} // namespace

SavedStateLoad::SavedStateLoad(const ApplicationSettings &settings, TorrentManager &engine,
                               PublishedDirectories &directories, CreationQueue &queue,
                               QObject *parent)
    : QObject(parent), settings(settings), engine(engine), directories(directories), queue(queue)
{
}

SavedStateLoad::~SavedStateLoad()
{
    // Joins the checking threads before anything they report to goes.
    check.reset();
}

void SavedStateLoad::start()
{
    if (started) {
        qDebug() << Q_FUNC_INFO << "state already loaded";
        return;
    }
    started = true;
    // Tens of thousands of file names are megabytes of new memory: the window does not wait
    // while they are read.
    stateRead = new QFutureWatcher<SavedState>(this);
    connect(stateRead, &QFutureWatcherBase::finished, this, &SavedStateLoad::stateReadEnded);
    stateRead->setFuture(QtConcurrent::run(
        [path = modelStatePath(settings), hashedPath = hashedFilesPath(settings)] {
            const std::pair<FileVersion, FileVersion> files{
                FileVersion::ofPath(QFile::encodeName(path)),
                FileVersion::ofPath(QFile::encodeName(hashedPath))};
            QList<PublishedDirectoryRecord> records = readModelState(path);
            HashedFiles hashed = keyedByListedPaths(readHashedFiles(hashedPath), records);
            return SavedState{std::move(records), std::move(hashed), files};
        }));
}

QList<PublishedDirectoryRecord> SavedStateLoad::unlistedRecords()
{
    takeReadState();
    return recordsToList.mid(listedRecords);
}

void SavedStateLoad::takeReadState()
{
    if (!stateRead || stateTaken)
        return;
    stateRead->waitForFinished();
    SavedState saved = stateRead->result();
    recordsToList = std::move(saved.records);
    // What the files hold now: a catalogue that has not changed since is not written again.
    directories.rememberSavedFiles(recordsToList, saved.hashed, saved.files);
    directories.keepSavedVersions(saved.hashed);
    stateTaken = true;
    loadJobs.reserve(std::accumulate(recordsToList.begin(), recordsToList.end(), std::size_t(0),
                                     [](std::size_t sum, const PublishedDirectoryRecord &record) {
                                         return sum + std::size_t(record.movieFiles.size());
                                     }));
}

void SavedStateLoad::stateReadEnded()
{
    // The records may have been taken already by a save that could not wait.
    takeReadState();
    listLoadedDirectories();
}

void SavedStateLoad::listLoadedDirectories()
{
    // The directories are listed a portion at a time, the event loop running in between:
    // with tens of thousands of files the whole list took a quarter of a second. Reading
    // and checking the torrent and resume data of every movie runs on threads of their own
    // afterwards, and the results are applied a portion at a time as they come in.
    std::size_t listed = 0;
    while (listedRecords < recordsToList.size() && listed < kListPortion) {
        const PublishedDirectoryRecord &record = recordsToList.at(listedRecords++);
        listed += std::size_t(record.movieFiles.size()) + 1;
        // A directory published before the load reached it is not listed twice.
        if (directories.isListed(record.key))
            continue;
        FileTreeModel *model = directories.listSaved(record);
        loadedModels.insert(record.key, model);
        // The model's own list: a file whose directory is missing from the record is not
        // part of the directory and needs no torrent.
        for (const QString &movie : model->movieFiles())
            loadJobs.push_back({record.key, movie, directories.torrentPathFor(record.key, movie),
                                model->moviesNamedLike(movie).size() > 1, model->rootPath(),
                                directories.hashedVersion(movie)});
        loadedDirs << record.dirPath;
    }
    if (listedRecords < recordsToList.size()) {
        QMetaObject::invokeMethod(this, &SavedStateLoad::listLoadedDirectories,
                                  Qt::QueuedConnection);
        return;
    }
    recordsToList.clear();
    listedRecords = 0;
    if (loadJobs.empty()) {
        checkDone();
        return;
    }
    check = std::make_unique<PublishedFileCheck>(std::move(loadJobs), &engine, settings.movieExts(),
                                                 [this] { checkedFileReady(); });
    loadJobs.clear();
}

void SavedStateLoad::checkedFileReady()
{
    // On a checking thread. One take at a time waits in the event queue; it takes
    // everything ready by then.
    if (!takePosted.exchange(true))
        QMetaObject::invokeMethod(this, &SavedStateLoad::takeCheckedFiles, Qt::QueuedConnection);
}

void SavedStateLoad::takeCheckedFiles()
{
    takePosted = false;
    if (!check)
        return;
    std::vector<CheckedFile> files = check->take(kLoadPortion, std::chrono::milliseconds(0));
    const bool more = files.size() == kLoadPortion;
    applyCheckedFiles(files);
    if (check->done()) {
        check.reset();
        checkDone();
    } else if (more && !takePosted.exchange(true)) {
        // The rest of what is ready after the event loop had its turn.
        QMetaObject::invokeMethod(this, &SavedStateLoad::takeCheckedFiles, Qt::QueuedConnection);
    }
}

void SavedStateLoad::applyCheckedFiles(std::vector<CheckedFile> &files)
{
    std::vector<SeedRequest> seeds;
    std::vector<const CheckedFile *> announced;
    seeds.reserve(files.size());
    announced.reserve(files.size());
    for (CheckedFile &file : files) {
        // Removed or updated while the files were checked: the directory's new state
        // decides.
        FileTreeModel *model = directories.modelOf(file.key);
        if (!model || model != loadedModels.value(file.key))
            continue;
        const QModelIndex row = model->indexOfFile(file.movie);
        if (row.isValid())
            model->setMovieSize(row, std::max<qint64>(file.movieSize, 0));
        if (!file.published) {
            // Changed while the program was stopped: its earlier torrent goes once the
            // movie is published again.
            directories.replaceOnPublish(file.movie, file.hash);
            queue.append(file.key, file.movie);
            continue;
        }
        if (!row.isValid())
            continue;
        pendingReannounce.append(file.hash);
        model->setPublished(row, file.hash, file.torrentTime);
        if (file.version.isValid())
            directories.rememberHashed(file.movie, file.version);
        if (file.seed.isValid())
            seeds.push_back(std::move(file.seed));
        announced.push_back(&file);
    }
    engine.addSeeds(std::move(seeds));
    for (const CheckedFile *file : announced)
        directories.announceSeeded(file->hash, file->torrentPath, file->movie,
                                   directories.modelOf(file->key)->rootPath(), file->version);
}

void SavedStateLoad::checkDone()
{
    // The session confirms the seeds shortly after; the load is over once every one is in.
    engine.finishSeeding();
    if (engine.pendingSeedCount() > 0)
        connect(&engine, &TorrentManager::seedsSettled, this, &SavedStateLoad::finish,
                Qt::SingleShotConnection);
    else
        finish();
}

void SavedStateLoad::finish()
{
    loadedModels.clear();
    if (!loadedDirs.isEmpty()) {
        emit dirListLoaded(loadedDirs);
        qDebug() << Q_FUNC_INFO << loadedDirs;
    }
    queue.announcePendingCount();
    if (queue.queuedCount() > 0)
        queue.startSoon();
    if (!pendingReannounce.isEmpty())
        QTimer::singleShot(kAnnounceIntervalMs, this, &SavedStateLoad::forceReannounce);
    finished = true;
    emit loaded();
    directories.loadEnded();
}

void SavedStateLoad::forceReannounce()
{
    qDebug() << Q_FUNC_INFO;
    int announced = 0;
    while (announced < kAnnouncesPerRound && !pendingReannounce.isEmpty()) {
        if (engine.reannounce(pendingReannounce.takeFirst()))
            ++announced;
    }
    if (!pendingReannounce.isEmpty())
        QTimer::singleShot(kAnnounceIntervalMs, this, &SavedStateLoad::forceReannounce);
}
