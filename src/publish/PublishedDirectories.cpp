#include "publish/PublishedDirectories.h"

#include "common/ConfinedOpen.h"
#include "common/FreedMemory.h"
#include "common/PathHelpers.h"
#include "models/ItemModel.h"
#include "publish/DirectoryWatcher.h"
#include "publish/FileTreeModel.h"
#include "publish/PublishRecipe.h"
#include "publish/RenamedMovie.h"
#include "publish/ShareLinks.h"
#include "publish/TorrentCreatorThread.h"
#include "publish/TorrentFiles.h"
#include "settings/ApplicationSettings.h"
#include "torrent/TorrentManager.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// How often a directory gone from the disk is looked for.
constexpr int kUnavailableCheckMs = 2000;
// A torrent moved along with its movie is added again once the session has let go of it,
// which takes moments; looked for this often, this many times.
constexpr int kReseedCheckMs = 100;
constexpr int kReseedChecks = 300;
// A directory's watch status is announced at most this often.
constexpr int kWatchStatusMs = 200;

QString keyOf(const QString &dir)
{
    return dir.toLower();
}

QString torrentPathIn(const FileTreeModel *model, const QString &key, const QString &movie)
{
    // Before this mattered, namesakes shared one .torrent file; the first of them keeps
    // that name, so existing installations find their torrents where they left them.
    if (model) {
        const QStringList namesakes = model->moviesNamedLike(movie);
        if (!namesakes.isEmpty() && namesakes.first() != movie)
            return nestedTorrentFilePath(key, model->rootPath(), movie);
    }
    return torrentFilePath(key, movie);
}

// The info-hash a movie row shows; the all-zero hash while it has none.
big_number hashOfRow(const FileTreeModel &model, const QString &movie)
{
    return model.publicationOf(model.indexOfFile(movie)).hash;
}

} // namespace

PublishedDirectories::PublishedDirectories(ApplicationSettings &settings, TorrentManager &engine,
                                           CreationQueue &queue, QObject *parent)
    : QObject(parent), settings(settings), engine(engine), queue(queue)
{
    directoryList = new ItemModel({QObject::tr("Directory")}, this);
    queue.setTargetPath(
        [this](const QString &key, const QString &movie) { return torrentPathFor(key, movie); });
    queue.setFinishHandler(
        [this](const TorrentCreatorThread &thread) { return creationEnded(thread); });
    connect(&queue, &CreationQueue::progress, this, &PublishedDirectories::showProgress);
    connect(&queue, &CreationQueue::roundEnded, this,
            [this](const QString &key, int published, int failed) {
                if (const FileTreeModel *model = models.value(key))
                    emit directoryPublished(model->dirPath(), published, failed);
            });
    if (settings.watchDirectories()) {
        watcher = new DirectoryWatcher(settings.watchSettleSeconds(), this);
        connect(watcher, &DirectoryWatcher::changed, this, &PublishedDirectories::rescanChanged);
        connect(watcher, &DirectoryWatcher::writingStarted, this,
                &PublishedDirectories::noteWatchStatus);
        watchStatusTimer = new QTimer(this);
        watchStatusTimer->setSingleShot(true);
        watchStatusTimer->setInterval(kWatchStatusMs);
        connect(watchStatusTimer, &QTimer::timeout, this, [this] {
            for (const QString &key : std::exchange(watchStatusKeys, {})) {
                if (models.contains(key))
                    emit watchStatusChanged(key);
            }
        });
        rescanRun = new QFutureWatcher<RescanResult>(this);
        connect(rescanRun, &QFutureWatcherBase::finished, this, &PublishedDirectories::rescanEnded);
        unavailableCheck = new QTimer(this);
        unavailableCheck->setInterval(kUnavailableCheckMs);
        connect(unavailableCheck, &QTimer::timeout, this, &PublishedDirectories::checkUnavailable);
        pollTimer = new QTimer(this);
        pollTimer->setInterval(settings.watchPollSeconds() * 1000);
        connect(pollTimer, &QTimer::timeout, this, [this] {
            for (const QString &key : std::as_const(polledKeys))
                rescanChanged(key);
        });
    }
}

PublishedDirectories::~PublishedDirectories()
{
    // A background rescan reports to this object: it ends first.
    if (rescanRun)
        rescanRun->waitForFinished();
    // The models are children of this object and go with it.
}

QString PublishedDirectories::publishedKey(const QString &dir) const
{
    const QString canonical = canonicalDirectory(dir);
    if (!canonical.isEmpty()) {
        // Directories published by this version are keyed by their canonical path.
        const auto known = models.constFind(keyOf(canonical));
        if (known != models.cend() && canonicalDirectory(known.value()->dirPath()) == canonical)
            return known.key();
        for (auto it = models.cbegin(); it != models.cend(); ++it) {
            if (canonicalDirectory(it.value()->dirPath()) == canonical)
                return it.key();
        }
        return QString();
    }
    // A published directory that has gone from the disk can still be named, by exactly its
    // path, to stop publishing it.
    const QString typed = cleanAbsolutePath(dir);
    if (typed.isEmpty())
        return QString();
    for (auto it = models.cbegin(); it != models.cend(); ++it) {
        if (canonicalDirectory(it.value()->dirPath()).isEmpty() &&
            cleanAbsolutePath(it.value()->dirPath()) == typed)
            return it.key();
    }
    return QString();
}

QString PublishedDirectories::publishRefusal(const QString &dir) const
{
    const QString canonical = canonicalDirectory(dir);
    if (canonical.isEmpty())
        return QStringLiteral("Not a directory: %1").arg(dir);
    const QFileInfo info(canonical);
    if (!info.isReadable() || !info.isExecutable())
        return QStringLiteral("Cannot read the directory %1").arg(canonical);
    const QString published = publishedKey(canonical);
    if (!published.isEmpty())
        return QStringLiteral("Already published: %1 (--update rescans it)")
            .arg(models.value(published)->dirPath());
    // Keys ignore letter case, as the names of the .torrent files made from them do.
    if (const FileTreeModel *namesake = models.value(keyOf(canonical)))
        return QStringLiteral("A directory whose path differs only in letter case is published: "
                              "%1")
            .arg(namesake->dirPath());
    return QString();
}

FileTreeModel *PublishedDirectories::directoryModel(const QString &dir) const
{
    return models.value(publishedKey(dir));
}

int PublishedDirectories::fileCount() const
{
    int count = 0;
    for (const FileTreeModel *model : models)
        count += int(model->movieFiles().size());
    return count;
}

int PublishedDirectories::publicedCount() const
{
    int count = 0;
    for (const FileTreeModel *model : models)
        count += model->publicedCount();
    return count;
}

QString PublishedDirectories::torrentPathFor(const QString &key, const QString &movie) const
{
    return torrentPathIn(models.value(key), key, movie);
}

big_number PublishedDirectories::publishedHash(const QString &key, const QString &movie) const
{
    const FileTreeModel *model = models.value(key);
    // A torrent left by a namesake under the old naming must not be taken for this file's.
    const bool hasNamesakes = model && model->moviesNamedLike(movie).size() > 1;
    return infoHashOfTorrentFor(torrentPathFor(key, movie), movie, hasNamesakes);
}

FileTreeModel *PublishedDirectories::newModel(const QString &dirPath)
{
    auto *model = new FileTreeModel(FileTreeModel::headerTexts(), this);
    model->setDirPath(dirPath);
    model->setRootPath(QDir(dirPath).absolutePath());
    return model;
}

FileTreeModel *PublishedDirectories::scanModel(const QString &dir)
{
    FileTreeModel *model = newModel(dir);
    const DirectoryScan scan = scanDirectory(model->rootPath(), settings.movieExts());
    model->setDirectories(scan.directories);
    model->setMovieFiles(scan.movieFiles);
    return model;
}

FileTreeModel *PublishedDirectories::listSaved(const PublishedDirectoryRecord &record)
{
    directoryList->appendRow({record.key});
    FileTreeModel *model = newModel(record.dirPath);
    model->setDirectories(record.directories);
    // The load examines every movie anyway and brings its size along.
    model->setMovieFiles(record.movieFiles, FileTreeModel::Sizes::Later);
    models.insert(record.key, model);
    return model;
}

void PublishedDirectories::keepSavedVersions(const HashedFiles &saved)
{
    // Usually nothing was hashed yet: the table read is then shared instead of copied,
    // which with a hundred thousand movies is megabytes.
    if (hashedFiles.isEmpty()) {
        hashedFiles = saved;
        return;
    }
    // Movies hashed since the start know better.
    for (auto it = saved.cbegin(); it != saved.cend(); ++it) {
        if (!hashedFiles.contains(it.key()))
            hashedFiles.insert(it.key(), it.value());
    }
}

void PublishedDirectories::rememberHashed(const QString &movie, const FileVersion &version)
{
    // The load confirms nearly every movie as it was saved: the table stays shared with the
    // saved one until something really changes.
    const auto found = hashedFiles.constFind(movie);
    if (found == hashedFiles.constEnd() || *found != version)
        hashedFiles.insert(movie, version);
}

void PublishedDirectories::replaceOnPublish(const QString &movie, const big_number &hash)
{
    if (watcher && isValidHash(hash))
        replacedHashes.insert(movie, hash);
}

void PublishedDirectories::showProgress(const QString &key, const QString &movie, int percent)
{
    // Looked up each time: an update of the directory replaces its model while the file is
    // being hashed.
    if (FileTreeModel *model = models.value(key)) {
        const QModelIndex row = model->indexOfFile(movie);
        if (row.isValid())
            model->setHashing(row, percent);
    }
}

void PublishedDirectories::announceSeeded(const big_number &hash, const QString &torrentPath,
                                          const QString &movie, const QString &root,
                                          const FileVersion &version)
{
    emit torrentServable(hashToHex(hash), torrentPath, movie, root, version);
    emit torrentPubliced(hashToHex(hash), torrentPath, movie);
}

void PublishedDirectories::seed(const big_number &hash, const QString &torrentPath,
                                const QString &movie, const QString &root,
                                const FileVersion &version)
{
    engine.add(torrentPath, movie);
    // Held because its movie had changed; it was hashed again just now.
    engine.releaseSeed(hash);
    announceSeeded(hash, torrentPath, movie, root, version);
}

void PublishedDirectories::movieChanged(const big_number &hash)
{
    Q_ASSERT(QThread::currentThread() == thread());
    engine.holdSeed(hash);
}

void PublishedDirectories::publish(const QString &dir)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const QString refusal = publishRefusal(dir);
    if (!refusal.isEmpty()) {
        // Quoted: the path in it may hold any character.
        qWarning() << "Not publishing:" << refusal;
        return;
    }
    const QString path = canonicalDirectory(dir);
    const QString key = keyOf(path);
    FileTreeModel *model = scanModel(path);
    for (const QString &movie : model->movieFiles())
        queue.append(key, movie);
    directoryList->appendRow({key});
    models.insert(key, model);
    if (watcher) {
        follow(key, model->rootPath(), model->directories());
        // The scan just made compared it with the disk.
        comparedAt.insert(key, QDateTime::currentDateTimeUtc());
    }
    emit dirAdded(path);
    saveState();
    queue.startNext();
    queue.announcePendingCount();
}

void PublishedDirectories::rescan(const QString &dir)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const QString key = publishedKey(dir);
    if (!models.contains(key)) {
        qWarning() << Q_FUNC_INFO << "not published:" << dir;
        return;
    }
    // A scan of a directory that is not there would find nothing and replace the list.
    const QString path = canonicalDirectory(dir);
    if (path.isEmpty()) {
        qWarning() << Q_FUNC_INFO << "not a directory, left as it is:" << dir;
        return;
    }
    applyScan(key, scanModel(path), nullptr);
}

void PublishedDirectories::applyScan(const QString &key, FileTreeModel *model,
                                     const QHash<QString, FileVersion> *versions,
                                     const QList<PathRename> &renames)
{
    const bool watched = versions != nullptr;
    FileTreeModel *oldModel = models.value(key);
    // The new model takes over at once, so that the torrent paths follow its file list.
    models.insert(key, model);
    oldModel->deleteLater();
    // A movie that left the list (deleted, or a link now) is no longer what its torrent
    // was made from: the engine would read whatever the path leads to.
    // Gathered from every other directory only when a movie left this one: a rescan that
    // finds nothing gone costs nothing in proportion to the whole catalogue.
    std::optional<std::set<big_number>> elsewhere;
    QStringList goneMovies;
    for (const QString &movie : oldModel->movieFiles()) {
        if (!model->indexOfFile(movie).isValid())
            goneMovies << movie;
    }
    // Movies renamed within the directory, by their new paths.
    const QHash<QString, QString> renamedFrom =
        RenamedMovie::earlierPaths(renames, goneMovies, model->movieFiles());
    const QList<QString> renamedAway = renamedFrom.values();
    QList<big_number> gone;
    for (const QString &movie : std::as_const(goneMovies)) {
        const big_number hash = hashOfRow(*oldModel, movie);
        if (watched) {
            if (!renamedAway.contains(movie))
                qCInfo(lcWatch).noquote() << "Withdrawn, no longer in its directory:" << movie;
            replacedHashes.remove(movie);
        }
        if (!isValidHash(hash))
            continue;
        if (!elsewhere)
            elsewhere = hashesPublishedElsewhere(key);
        if (elsewhere->count(hash) > 0)
            continue;
        if (watched)
            gone.append(hash);
        else
            engine.holdSeed(hash);
    }

    const QSet<QString> beingWritten = watched ? watcher->filesBeingWritten(key) : QSet<QString>();
    QStringList toQueue;
    int renamedPublished = 0;
    for (const QString &movie : model->movieFiles()) {
        const QModelIndex oldRow = oldModel->indexOfFile(movie);
        const FileTreeModel::Publication old = oldModel->publicationOf(oldRow);
        // The rows the watcher keeps need not read their .torrent files again.
        const big_number hash =
            watched && isValidHash(old.hash) ? old.hash : publishedHash(key, movie);
        // Only the very file that was hashed stays published as it is: one put in its place
        // (whatever its size) or found changed since is hashed again, its torrent held
        // meanwhile.
        const FileVersion now =
            watched ? versions->value(movie) : versionBeneath(model->rootPath(), movie);
        const bool hashedFile = now.isValid() && now == hashedFiles.value(movie);
        if (isValidHash(hash) && hashedFile && !engine.isHeld(hash)) {
            const QString torrentPath = torrentPathFor(key, movie);
            const QModelIndex row = model->indexOfFile(movie);
            model->setPublished(row, hash,
                                watched && oldRow.isValid()
                                    ? old.publishTime
                                    : QFileInfo(torrentPath).lastModified());
            // A valid torrent that is not in the session (made after an earlier failure,
            // say) would be shown as published without being seeded. Only a torrent the
            // engine has not registered waits for the session's thread.
            if (!engine.hasTorrent(hash))
                seed(hash, torrentPath, movie, model->rootPath(), now);
            continue;
        }
        // Still being written: hashed once its writer is done with it.
        const bool written = beingWritten.contains(movie);
        const bool renamed = !oldRow.isValid() && renamedFrom.contains(movie);
        if (renamed && !written &&
            publishRenamed(key, *oldModel, movie, renamedFrom.value(movie), now, gone)) {
            ++renamedPublished;
            continue;
        }
        if (isValidHash(hash))
            engine.holdSeed(hash);
        if (written)
            continue;
        if (!queue.isQueued(key, movie) && !queue.isBeingCreated(key, movie)) {
            qDebug() << Q_FUNC_INFO << movie;
            if (!watched) {
                queue.append(key, movie);
                continue;
            }
            // A rename that could not keep its pieces has said so already.
            if (isValidHash(hash)) {
                if (!renamed)
                    qCInfo(lcWatch).noquote() << "Hashing again, changed on the disk:" << movie;
                replacedHashes.insert(movie, hash);
            } else if (!renamed) {
                qCInfo(lcWatch).noquote() << "Publishing, new in its directory:" << movie;
            }
            toQueue << movie;
        }
    }
    // Published in the order the files became complete.
    std::stable_sort(toQueue.begin(), toQueue.end(), [this](const QString &a, const QString &b) {
        return watcher->completionRank(a) < watcher->completionRank(b);
    });
    for (const QString &movie : std::as_const(toQueue))
        queue.append(key, movie);
    // Counted with the directory's publications: announced with them, or at once when
    // nothing needs hashing.
    if (renamedPublished > 0)
        queue.countPublished(key, renamedPublished);
    saveState();
    for (const big_number &hash : std::as_const(gone))
        withdraw(hash);
    queue.startNext();
    queue.announcePendingCount();
    emit dirUpdated(key);
}

bool PublishedDirectories::publishRenamed(const QString &key, const FileTreeModel &before,
                                          const QString &movie, const QString &earlier,
                                          const FileVersion &now, QList<big_number> &gone)
{
    const auto log =
        [&](const QString &outcome) {
            qCInfo(lcWatch).noquote()
                << QStringLiteral("Renamed %1 to %2: %3").arg(earlier, movie, outcome);
        };
    const big_number earlierHash = hashOfRow(before, earlier);
    if (!isValidHash(earlierHash) || queue.isQueued(key, earlier) ||
        queue.isBeingCreated(key, earlier)) {
        log(QStringLiteral("hashed, as it was not published yet"));
        return false;
    }
    RenamedMovie renamed(earlier, torrentPathIn(&before, key, earlier), earlierHash,
                         hashedFiles.value(earlier));
    const QString target = torrentPathFor(key, movie);
    const big_number hash =
        renamed.write(movie, now, target,
                      publishRecipe(queue.currentTrackers(), {}, webSeedBases(settings),
                                    settings.comment(), false));
    if (!isValidHash(hash)) {
        log(QStringLiteral("hashed again, as %1").arg(renamed.refusal()));
        return false;
    }
    FileTreeModel *model = models.value(key);
    hashedFiles.insert(movie, now);
    model->setPublished(model->indexOfFile(movie), hash, QFileInfo(target).lastModified());
    if (hash != earlierHash) {
        seed(hash, target, movie, model->rootPath(), now);
    } else if (gone.removeAll(hash) > 0) {
        // Moved to another subdirectory under its own name: the same torrent, which the
        // engine seeds from the new place once it has let go of the old one.
        withdraw(hash);
        emit torrentServable(hashToHex(hash), target, movie, model->rootPath(), now);
        emit torrentPubliced(hashToHex(hash), target, movie);
        seedOnceRemoved(key, movie, hash, 0);
    }
    log(QStringLiteral("published again without hashing"));
    return true;
}

void PublishedDirectories::seedOnceRemoved(const QString &key, const QString &movie,
                                           const big_number &hash, int checks)
{
    const FileTreeModel *model = models.value(key);
    // Renamed again, withdrawn or removed meanwhile: whatever came after decides.
    if (!model || hashOfRow(*model, movie) != hash)
        return;
    if (engine.isRemoving(hash)) {
        if (checks < kReseedChecks)
            QTimer::singleShot(kReseedCheckMs, this,
                               [=] { seedOnceRemoved(key, movie, hash, checks + 1); });
        else
            qCWarning(lcWatch).noquote() << "Not seeded after its move, the engine still holds"
                                         << "it at its earlier place:" << movie;
        return;
    }
    engine.add(torrentPathFor(key, movie), movie);
}

WatchStatus PublishedDirectories::watchStatus(const QString &key) const
{
    WatchStatus status;
    if (!watcher)
        return status;
    if (unavailableKeys.contains(key)) {
        status.mode = WatchStatus::Mode::Unavailable;
    } else if (polledKeys.contains(key)) {
        status.mode = WatchStatus::Mode::Polling;
        status.pollSeconds = pollTimer->interval() / 1000;
    } else {
        status.mode = WatchStatus::Mode::Watching;
    }
    status.changesWaiting = changesWaiting(key);
    status.lastCompared = comparedAt.value(key);
    return status;
}

void PublishedDirectories::noteWatchStatus(const QString &key)
{
    watchStatusKeys.insert(key);
    if (!watchStatusTimer->isActive())
        watchStatusTimer->start();
}

void PublishedDirectories::follow(const QString &key, const QString &root,
                                  const QStringList &directories)
{
    const bool watchedAll = watcher->watch(key, root, directories);
    const bool poll = !watchedAll || DirectoryWatcher::needsPolling(root);
    if (!poll) {
        if (polledKeys.remove(key))
            noteWatchStatus(key);
        return;
    }
    if (!polledKeys.contains(key)) {
        qCInfo(lcWatch).noquote() << QStringLiteral(
                                         "Polled every %1 s, as inotify cannot see all of it: %2")
                                         .arg(pollTimer->interval() / 1000)
                                         .arg(root);
        polledKeys.insert(key);
        noteWatchStatus(key);
    }
    if (!pollTimer->isActive())
        pollTimer->start();
}

int PublishedDirectories::changesWaiting(const QString &key) const
{
    if (!watcher)
        return 0;
    const bool rescan = rescanKey == key || waitingRescans.contains(key);
    return int(watcher->filesBeingWritten(key).size()) + (rescan ? 1 : 0);
}

void PublishedDirectories::checkUnavailable()
{
    for (const QString &key : std::as_const(unavailableKeys)) {
        const FileTreeModel *model = models.value(key);
        if (model && !canonicalDirectory(model->rootPath()).isEmpty())
            rescanChanged(key);
    }
    if (unavailableKeys.isEmpty())
        unavailableCheck->stop();
}

void PublishedDirectories::withdraw(const big_number &hash)
{
    engine.remove(hash);
    emit torrentWithdrawn(hashToHex(hash));
}

void PublishedDirectories::rescanChanged(const QString &key)
{
    if (!models.contains(key) || waitingRescans.contains(key))
        return;
    waitingRescans.append(key);
    noteWatchStatus(key);
    startNextRescan();
}

void PublishedDirectories::loadEnded()
{
    loadOver = true;
    // The files the load read, the metainfo it parsed and the lists it built are freed by
    // now, and the scans of the comparison below once it is over: their memory goes back
    // then, once each.
    returnFreedMemory();
    // Changes made while the program was stopped: every directory is compared with the
    // disk, in the background.
    if (watcher) {
        for (int row = 0; row < directoryList->rowCount(); ++row)
            rescanChanged(directoryList->cell(row, 0).toString());
    }
    trimAfterComparison = !waitingRescans.isEmpty() || !rescanKey.isEmpty();
}

void PublishedDirectories::startNextRescan()
{
    // One at a time, and only once the saved directories are checked: the load applies
    // its results to the models it listed.
    if (!loadOver || !rescanKey.isEmpty())
        return;
    if (waitingRescans.isEmpty() && std::exchange(trimAfterComparison, false))
        returnFreedMemory();
    while (!waitingRescans.isEmpty()) {
        const QString key = waitingRescans.takeFirst();
        const FileTreeModel *model = models.value(key);
        if (!model)
            continue;
        rescanKey = key;
        // Watched before it is scanned, so that a change during the scan is not missed.
        follow(key, model->rootPath(), model->directories());
        // Renames seen from here on are taken by the next rescan, which they ask for.
        rescanRun->setFuture(
            QtConcurrent::run([root = model->rootPath(), exts = settings.movieExts(),
                               renames = watcher->takeRenames(key)] {
                RescanResult result;
                result.renames = renames;
                result.present = !canonicalDirectory(root).isEmpty();
                if (!result.present)
                    return result;
                result.scan = scanDirectory(root, exts);
                for (const QString &movie : std::as_const(result.scan.movieFiles))
                    result.versions.insert(movie, versionBeneath(root, movie));
                return result;
            }));
        return;
    }
}

void PublishedDirectories::rescanEnded()
{
    const QString key = std::exchange(rescanKey, QString());
    RescanResult result = rescanRun->result();
    const FileTreeModel *oldModel = models.value(key);
    if (oldModel) {
        comparedAt.insert(key, QDateTime::currentDateTimeUtc());
        noteWatchStatus(key);
    }
    if (oldModel && !result.present && !unavailableKeys.contains(key)) {
        // Nothing is withdrawn: the disk may come back. Its movies are not served meanwhile
        // (nothing is at their paths) and not seeded.
        qCWarning(lcWatch).noquote()
            << "Unavailable, its movies wait for it to come back:" << oldModel->rootPath();
        unavailableKeys.insert(key);
        for (const QString &movie : oldModel->movieFiles()) {
            const big_number hash = hashOfRow(*oldModel, movie);
            if (isValidHash(hash))
                engine.holdSeed(hash);
        }
        unavailableCheck->start();
    }
    if (oldModel && result.present) {
        if (unavailableKeys.remove(key)) {
            qCInfo(lcWatch).noquote() << "Available again:" << oldModel->rootPath();
            // Seeded again without hashing where the file is the very one that was hashed.
            for (const QString &movie : oldModel->movieFiles()) {
                const big_number hash = hashOfRow(*oldModel, movie);
                const FileVersion now = result.versions.value(movie);
                if (isValidHash(hash) && now.isValid() && now == hashedFiles.value(movie))
                    engine.releaseSeed(hash);
            }
        }
        const QStringList watchedBefore = oldModel->directories();
        follow(key, oldModel->rootPath(), result.scan.directories);
        // A new file still being written is listed once it is complete.
        const QSet<QString> beingWritten = watcher->filesBeingWritten(key);
        QStringList movies;
        for (const QString &movie : std::as_const(result.scan.movieFiles)) {
            // A movie listed before keeps the path the other lists and tables hold, so that
            // a path is held once however many times its directory is compared.
            const QModelIndex listed = oldModel->indexOfFile(movie);
            if (listed.isValid())
                movies << oldModel->pathOf(listed);
            else if (!beingWritten.contains(movie))
                movies << movie;
        }
        FileTreeModel *model = newModel(oldModel->dirPath());
        model->setDirectories(result.scan.directories);
        // The scan has every size already: none is asked of the disk on this thread.
        model->setMovieFiles(movies, FileTreeModel::Sizes::Later);
        for (const QString &movie : std::as_const(movies))
            model->setMovieSize(model->indexOfFile(movie),
                                std::max<qint64>(result.versions.value(movie).size(), 0));
        applyScan(key, model, &result.versions, result.renames);
        // Files written into a new subdirectory before its watch was set are found by one
        // more scan.
        const bool newDirectory =
            std::any_of(result.scan.directories.cbegin(), result.scan.directories.cend(),
                        [&](const QString &dir) { return !watchedBefore.contains(dir); });
        if (newDirectory && !waitingRescans.contains(key))
            waitingRescans.append(key);
    }
    startNextRescan();
}

std::set<big_number> PublishedDirectories::hashesPublishedElsewhere(const QString &exceptKey) const
{
    std::set<big_number> hashes;
    for (auto it = models.cbegin(); it != models.cend(); ++it) {
        if (it.key() == exceptKey)
            continue;
        for (const QString &movie : it.value()->movieFiles()) {
            const big_number hash = hashOfRow(*it.value(), movie);
            if (isValidHash(hash))
                hashes.insert(hash);
        }
    }
    return hashes;
}

void PublishedDirectories::remove(const QString &dir)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const QString key = publishedKey(dir);
    FileTreeModel *model = models.value(key);
    if (!model)
        return;
    const QString path = model->dirPath();
    // A movie published through another directory as well (a directory and one of its
    // subdirectories) keeps being seeded for that one.
    const std::set<big_number> keep = hashesPublishedElsewhere(key);
    QList<big_number> unseeded;
    for (const QString &movie : model->movieFiles()) {
        const big_number hash = infoHashOfTorrentFile(torrentPathFor(key, movie));
        if (isValidHash(hash) && keep.count(hash) == 0)
            unseeded.append(hash);
    }

    models.remove(key);
    if (watcher)
        watcher->unwatch(key);
    waitingRescans.removeAll(key);
    unavailableKeys.remove(key);
    polledKeys.remove(key);
    comparedAt.remove(key);
    for (int row = 0; row < directoryList->rowCount(); ++row) {
        if (directoryList->cell(row, 0).toString() == key) {
            directoryList->removeRow(row);
            break;
        }
    }
    queue.removeDirectory(key);
    // "model.state" lets go of the directory before the engine lets go of its torrents: a
    // crash in between must not bring the directory back, seeded again, at the next start.
    saveState();
    for (const big_number &hash : std::as_const(unseeded))
        withdraw(hash);
    model->deleteLater();
    queue.announcePendingCount();
    emit dirRemoved(path);
}

CreationQueue::Outcome PublishedDirectories::creationEnded(const TorrentCreatorThread &thread)
{
    const QString key = thread.key();
    const QString target = QDir::fromNativeSeparators(thread.targetPath());
    const QString movie = thread.sourcePath();

    FileTreeModel *model = models.value(key);
    const QModelIndex row = model ? model->indexOfFile(movie) : QModelIndex();
    bool published = false;
    if (thread.succeeded() && !row.isValid()) {
        // The file left its directory, or the directory was removed, while it was hashed:
        // nothing to seed. A removed directory keeps its .torrent files, as always.
        if (model)
            QFile::remove(target);
    } else if (thread.succeeded()) {
        // The bytes hashed must be those of the file inside the published directory, reached
        // through no link: one swapped in while it was hashed, or reached through a
        // directory link planted since the scan, is not published.
        const FileVersion hashed = thread.hashedVersion();
        const big_number hash = infoHashOfTorrentFile(target);
        published = isValidHash(hash) && hashed.isValid() &&
                    versionBeneath(model->rootPath(), movie) == hashed;
        if (published) {
            hashedFiles.insert(movie, hashed);
            seed(hash, target, movie, model->rootPath(), hashed);
            model->setPublished(row, hash, QFileInfo(target).lastModified());
            // The torrent of the movie's earlier bytes goes, unless they are back.
            const big_number replaced = replacedHashes.take(movie);
            if (isValidHash(replaced) && replaced != hash &&
                hashesPublishedElsewhere(key).count(replaced) == 0) {
                qCInfo(lcWatch).noquote() << "Published again under a new info-hash:" << movie
                                          << "(was" << hashToHex(replaced) + QLatin1Char(')');
                withdraw(replaced);
            }
        } else if (isValidHash(hash)) {
            qWarning() << "Not the file inside its directory that was hashed:" << movie;
            QFile::remove(target);
        }
    }
    const bool failed = row.isValid() && !published;
    if (failed) {
        model->setFailed(row);
        emit creationFailed(movie);
        // Written to while it was hashed: hashed again once the writer is done, as a change
        // seen on the disk is.
        const FileVersion hashed = thread.hashedVersion();
        if (watcher && hashed.isValid() && versionBeneath(model->rootPath(), movie) != hashed)
            rescanChanged(key);
    }
    return {model != nullptr, published, failed};
}

void PublishedDirectories::saveState()
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Directories of the saved state that a load under way has not listed yet are kept as
    // they were read, so that stopping early loses none of them. Asked first: a save while
    // the saved state is still being read waits for it and keeps every directory it holds.
    const QList<PublishedDirectoryRecord> unlisted =
        unlistedRecords ? unlistedRecords() : QList<PublishedDirectoryRecord>();
    QList<PublishedDirectoryRecord> records;
    for (int row = 0; row < directoryList->rowCount(); ++row) {
        const QString key = directoryList->cell(row, 0).toString();
        const FileTreeModel *model = models.value(key);
        if (!model)
            continue;
        records.append({key, model->dirPath(), model->directories(), model->movieFiles()});
    }
    for (const PublishedDirectoryRecord &record : unlisted) {
        if (!models.contains(record.key))
            records.append(record);
    }
    // The files written last (or read at the start), still there as they were, hold these
    // very bytes: a rescan that changed nothing (every directory is compared with the disk
    // after each start) writes nothing, instead of the whole catalogue once per directory.
    // The lists are shared with the models, so that only a directory scanned anew is
    // compared entry by entry.
    if (savedRecords && *savedRecords == records && savedHashedFiles == hashedFiles &&
        stateFiles() == savedFiles) {
        // Kept as the models' own lists, so that the next comparison is as short.
        savedRecords = std::move(records);
        savedHashedFiles = hashedFiles;
        return;
    }
    const bool modelWritten = writeModelState(modelStatePath(settings), records);
    // Only the movies still listed.
    HashedFiles kept;
    for (const PublishedDirectoryRecord &record : std::as_const(records)) {
        for (const QString &movie : record.movieFiles) {
            const auto found = hashedFiles.constFind(movie);
            if (found != hashedFiles.constEnd())
                kept.insert(movie, *found);
        }
    }
    hashedFiles = kept;
    if (modelWritten && writeHashedFiles(hashedFilesPath(settings), hashedFiles)) {
        savedRecords = std::move(records);
        savedHashedFiles = hashedFiles;
        savedFiles = stateFiles();
    } else {
        savedRecords.reset();
    }
}

std::pair<FileVersion, FileVersion> PublishedDirectories::stateFiles() const
{
    return {FileVersion::ofPath(QFile::encodeName(modelStatePath(settings))),
            FileVersion::ofPath(QFile::encodeName(hashedFilesPath(settings)))};
}

void PublishedDirectories::rememberSavedFiles(const QList<PublishedDirectoryRecord> &records,
                                              const HashedFiles &hashed,
                                              const std::pair<FileVersion, FileVersion> &files)
{
    if (!files.first.isValid() || !files.second.isValid())
        return;
    savedRecords = records;
    savedHashedFiles = hashed;
    savedFiles = files;
}
