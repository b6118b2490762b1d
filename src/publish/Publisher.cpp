#include "publish/Publisher.h"

#include "common/PathHelpers.h"
#include "publish/DirectoryScan.h"
#include "publish/FileTreeModel.h"
#include "publish/LinksFile.h"
#include "publish/ModelState.h"
#include "publish/PublishedFileCheck.h"
#include "publish/TorrentCreatorThread.h"
#include "publish/TorrentFiles.h"
#include "settings/ApplicationSettings.h"
#include "torrent/TorrentManager.h"
#include "views/ItemModel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <climits>
#include <numeric>

namespace {

// Forced tracker announces after start-up are spread out, this many per round.
constexpr int kAnnouncesPerRound = 5;
constexpr int kAnnounceIntervalMs = 3000;
constexpr int kCreateDelayMs = 500;
// While loading, the event loop runs after each portion of this many checked files.
constexpr std::size_t kLoadPortion = 50;
// ... and after listing directories holding about this many files.
constexpr std::size_t kListPortion = 5000;

QString keyOf(const QString &dir)
{
    return dir.toLower();
}

} // namespace

Publisher::Publisher(ApplicationSettings &settings, TorrentManager &engine, QObject *parent)
    : QObject(parent), settings(settings), engine(engine)
{
    directoryList = new ItemModel({QObject::tr("Directory")}, this);
    // As soon as the event loop runs: the window is shown and the engine started by then.
    QTimer::singleShot(0, this, &Publisher::loadState);
}

Publisher::~Publisher()
{
    // Joins the checking threads before anything they report to goes.
    check.reset();
    if (creator) {
        creator->requestAbort();
        creator->wait();
        qDebug() << Q_FUNC_INFO << "Exit while create torrent thread is running!";
        // Only an aborted creation's target goes: a torrent that was completed just before
        // the abort took effect is valid and saves hashing at the next start.
        if (!creator->succeeded() && QFile::exists(creator->targetPath()))
            QFile::remove(creator->targetPath());
    }
    // The models and the thread are children of this object and go with it.
}

QString Publisher::publicedText()
{
    // The texts belong to the published-directory page's translations.
    return QCoreApplication::translate("FileManagerDialog", "Publiced");
}

QString Publisher::publicFailedText()
{
    return QCoreApplication::translate("FileManagerDialog", "Public failed!");
}

bool Publisher::contains(const QString &dir) const
{
    return models.contains(keyOf(dir));
}

FileTreeModel *Publisher::directoryModel(const QString &dir) const
{
    return models.value(keyOf(dir));
}

bool Publisher::isCreating() const
{
    return creator != nullptr;
}

int Publisher::dirCount() const
{
    return int(models.size());
}

int Publisher::fileCount() const
{
    int count = 0;
    for (const FileTreeModel *model : models)
        count += int(model->movieFiles().size());
    return count;
}

int Publisher::publicedCount() const
{
    int count = 0;
    for (const FileTreeModel *model : models)
        count += model->publicedCount();
    return count;
}

int Publisher::pieceSizeInBytes() const
{
    // The "PieceSize" setting is in KiB.
    const qint64 bytes = qint64(settings.pieceSize()) * 1024;
    if (bytes < 0 || bytes > INT_MAX) {
        qWarning() << "Ignoring the piece size setting:" << bytes << "bytes";
        return 0;
    }
    return int(bytes);
}

QString Publisher::torrentPathFor(const QString &key, const QString &movie) const
{
    const FileTreeModel *model = models.value(key);
    // Before this mattered, namesakes shared one .torrent file; the first of them keeps
    // that name, so existing installations find their torrents where they left them.
    if (model) {
        const QStringList namesakes = model->moviesNamedLike(movie);
        if (!namesakes.isEmpty() && namesakes.first() != movie)
            return nestedTorrentFilePath(key, model->rootPath(), movie);
    }
    return torrentFilePath(key, movie);
}

big_number Publisher::publishedHash(const QString &key, const QString &movie) const
{
    const FileTreeModel *model = models.value(key);
    // A torrent left by a namesake under the old naming must not be taken for this file's.
    const bool hasNamesakes = model && model->moviesNamedLike(movie).size() > 1;
    return infoHashOfTorrentFor(torrentPathFor(key, movie), movie, hasNamesakes);
}

FileTreeModel *Publisher::newModel(const QString &dirPath)
{
    auto *model = new FileTreeModel(FileTreeModel::headerTexts(), this);
    model->setProperty("DirPath", dirPath);
    model->setRootPath(QDir(dirPath).absolutePath());
    return model;
}

FileTreeModel *Publisher::scanModel(const QString &dir)
{
    FileTreeModel *model = newModel(dir);
    const DirectoryScan scan = scanDirectory(model->rootPath(), settings.movieExts());
    model->setDirectories(scan.directories);
    model->setMovieFiles(scan.movieFiles);
    return model;
}

bool Publisher::isQueued(const QString &key, const QString &movie) const
{
    return std::any_of(queue.cbegin(), queue.cend(), [&](const QueuedFile &file) {
        return file.key == key && file.movie == movie;
    });
}

bool Publisher::isBeingCreated(const QString &key, const QString &movie) const
{
    return creator && creator->key() == key && creator->sourcePath() == movie;
}

void Publisher::showProgress(const QString &key, const QString &movie, int percent)
{
    // Looked up each time: an update of the directory replaces its model while the file is
    // being hashed.
    if (FileTreeModel *model = models.value(key)) {
        const QModelIndex row = model->indexOfFile(movie);
        if (row.isValid())
            model->setData(row.siblingAtColumn(FileTreeModel::StateColumn),
                           FileTreeModel::publicingText(percent));
    }
    emit creationProgress(movie, percent);
}

void Publisher::tallyCreation(const QString &key, int published, int failed)
{
    CreationTally &tally = tallies[key];
    tally.published += published;
    tally.failed += failed;
    const bool moreQueued = std::any_of(queue.cbegin(), queue.cend(),
                                        [&](const QueuedFile &file) { return file.key == key; });
    if (moreQueued)
        return;
    const CreationTally done = tallies.take(key);
    const FileTreeModel *model = models.value(key);
    // A round whose only file left the directory while it was hashed made nothing.
    if (model && done.published + done.failed > 0)
        emit directoryPublished(model->property("DirPath").toString(), done.published, done.failed);
}

void Publisher::announcePendingCount()
{
    const int pending = pendingCount();
    if (pending == announcedPending)
        return;
    announcedPending = pending;
    emit pendingCountChanged(pending);
}

void Publisher::markPublished(FileTreeModel *model, const QModelIndex &row, const big_number &hash,
                              const QString &torrentPath)
{
    markPublished(model, row, hash, QFileInfo(torrentPath).lastModified());
}

void Publisher::markPublished(FileTreeModel *model, const QModelIndex &row, const big_number &hash,
                              const QDateTime &torrentTime)
{
    model->setData(row.siblingAtColumn(FileTreeModel::StateColumn), publicedText());
    model->setData(row.siblingAtColumn(FileTreeModel::PublicTimeColumn), torrentTime);
    model->setData(row.siblingAtColumn(FileTreeModel::HashColumn), hashToHex(hash));
}

void Publisher::seed(const big_number &hash, const QString &torrentPath, const QString &movie)
{
    engine.add(torrentPath, movie);
    emit torrentPubliced(hashToHex(hash), torrentPath, movie);
}

void Publisher::publicDir(const QString &dir, const QString &AD)
{
    Q_UNUSED(AD)
    const QString key = keyOf(dir);
    if (models.contains(key)) {
        qWarning() << Q_FUNC_INFO << "key was in list: " << key;
        return;
    }
    FileTreeModel *model = scanModel(dir);
    for (const QString &movie : model->movieFiles())
        queue.append({key, movie});
    directoryList->appendRow({key});
    models.insert(key, model);
    emit dirAdded(dir);
    saveState();
    if (!creator && !queue.isEmpty())
        takeFirstAndCreate();
    announcePendingCount();
}

void Publisher::updateDir(const QString &dir)
{
    const QString key = keyOf(dir);
    FileTreeModel *oldModel = models.value(key);
    if (!oldModel) {
        qWarning() << Q_FUNC_INFO << "key was not in list: " << key;
        return;
    }
    FileTreeModel *model = scanModel(dir);
    // The new model takes over at once, so that the torrent paths follow its file list.
    models.insert(key, model);
    oldModel->deleteLater();

    for (const QString &movie : model->movieFiles()) {
        const big_number hash = publishedHash(key, movie);
        if (isValidHash(hash)) {
            const QString torrentPath = torrentPathFor(key, movie);
            markPublished(model, model->indexOfFile(movie), hash, torrentPath);
            // A valid torrent that is not in the session (made after an earlier failure,
            // say) would be shown as published without being seeded.
            if (!engine.find(hash).is_valid())
                seed(hash, torrentPath, movie);
        } else if (!isQueued(key, movie) && !isBeingCreated(key, movie)) {
            qDebug() << Q_FUNC_INFO << movie;
            queue.append({key, movie});
        }
    }
    saveState();
    if (!creator && !queue.isEmpty())
        takeFirstAndCreate();
    announcePendingCount();
    emit dirUpdated(key);
}

QSet<QString> Publisher::hashesPublishedElsewhere(const QString &exceptKey) const
{
    QSet<QString> hashes;
    for (auto it = models.cbegin(); it != models.cend(); ++it) {
        if (it.key() == exceptKey)
            continue;
        for (const QString &movie : it.value()->movieFiles()) {
            const QModelIndex row = it.value()->indexOfFile(movie);
            const QString hash =
                row.siblingAtColumn(FileTreeModel::HashColumn).data(Qt::EditRole).toString();
            if (!hash.isEmpty())
                hashes.insert(hash);
        }
    }
    return hashes;
}

void Publisher::removeDir(const QString &dir)
{
    const QString key = keyOf(dir);
    FileTreeModel *model = models.value(key);
    if (!model)
        return;
    // Only this directory's creation stops; another directory's file would otherwise end
    // "Public failed!" until its directory is updated.
    if (creator && creator->key() == key)
        creator->requestAbort();

    // A movie published through another directory as well (a directory and one of its
    // subdirectories) keeps being seeded for that one.
    const QSet<QString> keep = hashesPublishedElsewhere(key);
    QList<big_number> unseeded;
    for (const QString &movie : model->movieFiles()) {
        const big_number hash = infoHashOfTorrentFile(torrentPathFor(key, movie));
        if (isValidHash(hash) && !keep.contains(hashToHex(hash)))
            unseeded.append(hash);
    }

    models.remove(key);
    for (int row = 0; row < directoryList->rowCount(); ++row) {
        if (directoryList->cell(row, 0).toString() == key) {
            directoryList->removeRow(row);
            break;
        }
    }
    queue.erase(std::remove_if(queue.begin(), queue.end(),
                               [&](const QueuedFile &file) { return file.key == key; }),
                queue.end());
    // "model.state" lets go of the directory before the engine lets go of its torrents: a
    // crash in between must not bring the directory back, seeded again, at the next start.
    saveState();
    for (const big_number &hash : std::as_const(unseeded))
        engine.remove(hash);
    tallies.remove(key);
    model->deleteLater();
    announcePendingCount();
    emit dirRemoved(dir);
}

void Publisher::takeFirstAndCreate()
{
    if (creator || queue.isEmpty())
        return;
    const QueuedFile file = queue.takeFirst();
    const QString target = torrentPathFor(file.key, file.movie);
    QDir().mkpath(torrentsDir());
    QDir().mkpath(QFileInfo(target).absolutePath());

    auto *thread = new TorrentCreatorThread(this);
    creator = thread;
    thread->setKey(file.key);
    connect(thread, &QThread::finished, this, [this, thread] { threadFinished(thread); });
    connect(thread, &TorrentCreatorThread::updateProgress, this,
            [this, file](int percent) { showProgress(file.key, file.movie, percent); });
    thread->setWebSeedBases(webSeedBases(settings));
    thread->create(file.movie, QDir::toNativeSeparators(target), trackers, {}, settings.comment(),
                   false, pieceSizeInBytes());
    announcePendingCount();
}

void Publisher::threadFinished(TorrentCreatorThread *thread)
{
    const QString key = thread->key();
    const QString target = QDir::fromNativeSeparators(thread->targetPath());
    const QString movie = thread->sourcePath();

    FileTreeModel *model = models.value(key);
    const QModelIndex row = model ? model->indexOfFile(movie) : QModelIndex();
    bool published = false;
    if (thread->succeeded())
        hashedTotal += quint64(qMax<qint64>(0, QFileInfo(movie).size()));
    if (!thread->succeeded()) {
        qWarning() << Q_FUNC_INFO << "Create torrent failed!";
    } else if (!row.isValid()) {
        // The file left its directory, or the directory was removed, while it was hashed:
        // nothing to seed. A removed directory keeps its .torrent files, as always.
        if (model)
            QFile::remove(target);
    } else {
        const big_number hash = infoHashOfTorrentFile(target);
        published = isValidHash(hash);
        if (published) {
            seed(hash, target, movie);
            markPublished(model, row, hash, target);
        }
    }
    const bool failed = row.isValid() && !published;
    if (failed) {
        model->setData(row.siblingAtColumn(FileTreeModel::StateColumn), publicFailedText());
        emit creationFailed(movie);
    }

    thread->deleteLater();
    if (thread == creator)
        creator = nullptr;
    if (model)
        tallyCreation(key, published ? 1 : 0, failed ? 1 : 0);
    if (!queue.isEmpty())
        takeFirstAndCreate();
    announcePendingCount();
}

void Publisher::trackersChanged(const QStringList &list)
{
    qDebug() << Q_FUNC_INFO << list;
    trackers = list;
}

void Publisher::saveState()
{
    // A save while the saved state is still being read keeps every directory it holds.
    takeReadState();
    QList<PublishedDirectoryRecord> records;
    for (int row = 0; row < directoryList->rowCount(); ++row) {
        const QString key = directoryList->cell(row, 0).toString();
        const FileTreeModel *model = models.value(key);
        if (!model)
            continue;
        records.append({key, model->property("DirPath").toString(), model->directories(),
                        model->movieFiles()});
    }
    // Directories of the saved state that a load under way has not listed yet are kept as
    // they were read, so that stopping early loses none of them.
    for (qsizetype i = listedRecords; i < recordsToList.size(); ++i) {
        if (!models.contains(recordsToList.at(i).key))
            records.append(recordsToList.at(i));
    }
    writeModelState(modelStatePath(settings), records);
}

void Publisher::loadState()
{
    // Once: a second load would bring back directories removed since the first.
    if (loadStarted) {
        qDebug() << Q_FUNC_INFO << "state already loaded";
        return;
    }
    loadStarted = true;
    // Tens of thousands of file names are megabytes of new memory: the window does not wait
    // while they are read.
    stateRead = new QFutureWatcher<QList<PublishedDirectoryRecord>>(this);
    connect(stateRead, &QFutureWatcherBase::finished, this, &Publisher::stateReadEnded);
    stateRead->setFuture(
        QtConcurrent::run([path = modelStatePath(settings)] { return readModelState(path); }));
}

void Publisher::takeReadState()
{
    if (!stateRead || stateTaken)
        return;
    stateRead->waitForFinished();
    recordsToList = stateRead->result();
    stateTaken = true;
    loadJobs.reserve(std::accumulate(recordsToList.begin(), recordsToList.end(), std::size_t(0),
                                     [](std::size_t sum, const PublishedDirectoryRecord &record) {
                                         return sum + std::size_t(record.movieFiles.size());
                                     }));
}

void Publisher::stateReadEnded()
{
    // The records may have been taken already by a save that could not wait.
    takeReadState();
    listLoadedDirectories();
}

void Publisher::listLoadedDirectories()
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
        if (models.contains(record.key))
            continue;
        directoryList->appendRow({record.key});
        FileTreeModel *model = newModel(record.dirPath);
        model->setDirectories(record.directories);
        // The check below examines every movie anyway and brings its size along.
        model->setMovieFiles(record.movieFiles, FileTreeModel::Sizes::Later);
        models.insert(record.key, model);
        loadedModels.insert(record.key, model);
        // The model's own list: a file whose directory is missing from the record is not
        // part of the directory and needs no torrent.
        for (const QString &movie : model->movieFiles())
            loadJobs.push_back({record.key, movie, torrentPathFor(record.key, movie),
                                model->moviesNamedLike(movie).size() > 1});
        loadedDirs << record.dirPath;
    }
    if (listedRecords < recordsToList.size()) {
        QMetaObject::invokeMethod(this, &Publisher::listLoadedDirectories, Qt::QueuedConnection);
        return;
    }
    recordsToList.clear();
    if (loadJobs.empty()) {
        checkDone();
        return;
    }
    check = std::make_unique<PublishedFileCheck>(std::move(loadJobs), &engine, settings.movieExts(),
                                                 [this] { checkedFileReady(); });
    loadJobs.clear();
}

void Publisher::checkedFileReady()
{
    // On a checking thread. One take at a time waits in the event queue; it takes
    // everything ready by then.
    if (!takePosted.exchange(true))
        QMetaObject::invokeMethod(this, &Publisher::takeCheckedFiles, Qt::QueuedConnection);
}

void Publisher::takeCheckedFiles()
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
        QMetaObject::invokeMethod(this, &Publisher::takeCheckedFiles, Qt::QueuedConnection);
    }
}

void Publisher::applyCheckedFiles(std::vector<CheckedFile> &files)
{
    std::vector<SeedRequest> seeds;
    std::vector<const CheckedFile *> announced;
    seeds.reserve(files.size());
    announced.reserve(files.size());
    for (CheckedFile &file : files) {
        // Removed or updated while the files were checked: the directory's new state
        // decides.
        FileTreeModel *model = models.value(file.key);
        if (!model || model != loadedModels.value(file.key))
            continue;
        const QModelIndex row = model->indexOfFile(file.movie);
        if (row.isValid())
            model->setMovieSize(row, std::max<qint64>(file.movieSize, 0));
        if (!file.published) {
            queue.append({file.key, file.movie});
            continue;
        }
        if (!row.isValid())
            continue;
        pendingReannounce.append(file.hash);
        markPublished(model, row, file.hash, file.torrentTime);
        if (file.seed.isValid())
            seeds.push_back(std::move(file.seed));
        announced.push_back(&file);
    }
    engine.addSeeds(std::move(seeds));
    for (const CheckedFile *file : announced)
        emit torrentPubliced(hashToHex(file->hash), file->torrentPath, file->movie);
}

void Publisher::checkDone()
{
    // The session confirms the seeds shortly after; the load is over once every one is in.
    if (engine.pendingSeedCount() > 0)
        connect(&engine, &TorrentManager::seedsSettled, this, &Publisher::finishLoad,
                Qt::SingleShotConnection);
    else
        finishLoad();
}

void Publisher::finishLoad()
{
    loadedModels.clear();
    if (!loadedDirs.isEmpty()) {
        emit dirListLoaded(loadedDirs);
        qDebug() << Q_FUNC_INFO << loadedDirs;
    }
    announcePendingCount();
    if (!queue.isEmpty())
        QTimer::singleShot(kCreateDelayMs, this, &Publisher::takeFirstAndCreate);
    if (!pendingReannounce.isEmpty())
        QTimer::singleShot(kAnnounceIntervalMs, this, &Publisher::forceReannounce);
    loadFinished = true;
    emit loaded();
}

void Publisher::forceReannounce()
{
    qDebug() << Q_FUNC_INFO;
    int announced = 0;
    while (announced < kAnnouncesPerRound && !pendingReannounce.isEmpty()) {
        const lt::torrent_handle handle = engine.handle(pendingReannounce.takeFirst());
        if (!handle.is_valid())
            continue;
        handle.force_reannounce();
        ++announced;
    }
    if (!pendingReannounce.isEmpty())
        QTimer::singleShot(kAnnounceIntervalMs, this, &Publisher::forceReannounce);
}

QString Publisher::linkHostAndPort() const
{
    return ::linkHostAndPort(settings);
}

QString Publisher::httpLinkBase() const
{
    return ::httpLinkBase(settings);
}

void Publisher::writeLinks(const QList<FileTreeModel *> &exported, int form, bool useTimeRange,
                           const QString &pathFilter)
{
    const QString path = linksFilePath();
    if (writeLinksFile(settings, exported, form, useTimeRange, pathFilter))
        emit linksFileWritten(path);
}

QList<FileTreeModel *> Publisher::exportedModels(const QString &dir) const
{
    if (dir.isEmpty())
        return models.values();
    if (FileTreeModel *model = models.value(keyOf(dir)))
        return {model};
    return {};
}

void Publisher::exportDirectory(LinkForm form, const QString &dir)
{
    // An unknown directory still rewrites the file, empty: the operator sees that nothing
    // was exported instead of an old list.
    writeLinks(exportedModels(dir), int(form), false, QString());
}

QStringList Publisher::exportedLinks(LinkForm form, const QString &dir) const
{
    return exportedLinkLines(settings, exportedModels(dir), int(form), false, QString());
}

void Publisher::exportModelLinks(FileTreeModel *model, LinkForm form, const QString &pathFilter)
{
    QList<FileTreeModel *> exported;
    if (model)
        exported.append(model);
    writeLinks(exported, int(form), false, pathFilter);
}

void Publisher::exportHttpLink(const QString &dir)
{
    exportDirectory(LinkForm::Http, dir);
}

void Publisher::exportHttpLink()
{
    exportHttpLink(QString());
}

void Publisher::exportMagnet(const QString &dir)
{
    exportDirectory(LinkForm::Magnet, dir);
}

void Publisher::exportMagnet()
{
    exportMagnet(QString());
}

void Publisher::exportVEXOLink(const QString &dir)
{
    exportDirectory(LinkForm::Vexo, dir);
}

void Publisher::exportVEXOLink()
{
    exportVEXOLink(QString());
}

void Publisher::exportLinksBySettings()
{
    writeLinks(models.values(), settings.exportLinksType(), settings.useTimeRange(), QString());
}
