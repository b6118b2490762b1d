#include "publish/Publisher.h"

#include "common/ConfinedOpen.h"
#include "common/PathHelpers.h"
#include "models/ItemModel.h"
#include "publish/DirectoryScan.h"
#include "publish/DirectoryWatcher.h"
#include "publish/FileTreeModel.h"
#include "publish/LinksFile.h"
#include "publish/ModelState.h"
#include "publish/PublishedFileCheck.h"
#include "publish/TorrentCreatorThread.h"
#include "publish/TorrentFiles.h"
#include "settings/ApplicationSettings.h"
#include "torrent/TorrentManager.h"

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
// How often a directory gone from the disk is looked for.
constexpr int kUnavailableCheckMs = 2000;

QString keyOf(const QString &dir)
{
    return dir.toLower();
}

} // namespace

Publisher::Publisher(ApplicationSettings &settings, TorrentManager &engine, QObject *parent)
    : QObject(parent), settings(settings), engine(engine)
{
    directoryList = new ItemModel({QObject::tr("Directory")}, this);
    if (settings.watchDirectories()) {
        watcher = new DirectoryWatcher(settings.watchSettleSeconds(), this);
        connect(watcher, &DirectoryWatcher::changed, this, &Publisher::rescanChanged);
        rescanRun = new QFutureWatcher<RescanResult>(this);
        connect(rescanRun, &QFutureWatcherBase::finished, this, &Publisher::rescanEnded);
        unavailableCheck = new QTimer(this);
        unavailableCheck->setInterval(kUnavailableCheckMs);
        connect(unavailableCheck, &QTimer::timeout, this, &Publisher::checkUnavailable);
        pollTimer = new QTimer(this);
        pollTimer->setInterval(settings.watchPollSeconds() * 1000);
        connect(pollTimer, &QTimer::timeout, this, [this] {
            for (const QString &key : std::as_const(polledKeys))
                rescanChanged(key);
        });
    }
    // As soon as the event loop runs: the window is shown and the engine started by then.
    QTimer::singleShot(0, this, &Publisher::loadState);
}

Publisher::~Publisher()
{
    // A background rescan reports to this object: it ends first.
    if (rescanRun)
        rescanRun->waitForFinished();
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
    return !publishedKey(dir).isEmpty();
}

QString Publisher::publishedKey(const QString &dir) const
{
    const QString canonical = canonicalDirectory(dir);
    const auto pathOf = [](const FileTreeModel *model) {
        return model->property("DirPath").toString();
    };
    if (!canonical.isEmpty()) {
        // Directories published by this version are keyed by their canonical path.
        const auto known = models.constFind(keyOf(canonical));
        if (known != models.cend() && canonicalDirectory(pathOf(known.value())) == canonical)
            return known.key();
        for (auto it = models.cbegin(); it != models.cend(); ++it) {
            if (canonicalDirectory(pathOf(it.value())) == canonical)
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
        if (canonicalDirectory(pathOf(it.value())).isEmpty() &&
            cleanAbsolutePath(pathOf(it.value())) == typed)
            return it.key();
    }
    return QString();
}

QString Publisher::publishRefusal(const QString &dir) const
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
            .arg(models.value(published)->property("DirPath").toString());
    // Keys ignore letter case, as the names of the .torrent files made from them do.
    if (const FileTreeModel *namesake = models.value(keyOf(canonical)))
        return QStringLiteral("A directory whose path differs only in letter case is published: "
                              "%1")
            .arg(namesake->property("DirPath").toString());
    return QString();
}

FileTreeModel *Publisher::directoryModel(const QString &dir) const
{
    return models.value(publishedKey(dir));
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

void Publisher::seed(const big_number &hash, const QString &torrentPath, const QString &movie,
                     const QString &root, const FileVersion &version)
{
    engine.add(torrentPath, movie);
    // Held because its movie had changed; it was hashed again just now.
    engine.releaseSeed(hash);
    emit torrentServable(hashToHex(hash), torrentPath, movie, root, version);
    emit torrentPubliced(hashToHex(hash), torrentPath, movie);
}

void Publisher::movieChanged(const big_number &hash)
{
    engine.holdSeed(hash);
}

void Publisher::publicDir(const QString &dir, const QString &AD)
{
    Q_UNUSED(AD)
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
        queue.append({key, movie});
    directoryList->appendRow({key});
    models.insert(key, model);
    if (watcher)
        follow(key, model->rootPath(), model->directories());
    emit dirAdded(path);
    saveState();
    if (!creator && !queue.isEmpty())
        takeFirstAndCreate();
    announcePendingCount();
}

void Publisher::updateDir(const QString &dir)
{
    const QString key = publishedKey(dir);
    FileTreeModel *oldModel = models.value(key);
    if (!oldModel) {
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

void Publisher::applyScan(const QString &key, FileTreeModel *model,
                          const QHash<QString, FileVersion> *versions)
{
    const bool watched = versions != nullptr;
    FileTreeModel *oldModel = models.value(key);
    // The new model takes over at once, so that the torrent paths follow its file list.
    models.insert(key, model);
    oldModel->deleteLater();
    // A movie that left the list (deleted, or a link now) is no longer what its torrent
    // was made from: the engine would read whatever the path leads to.
    const QSet<QString> elsewhere = hashesPublishedElsewhere(key);
    QList<big_number> gone;
    for (const QString &movie : oldModel->movieFiles()) {
        if (model->indexOfFile(movie).isValid())
            continue;
        const QString hash = oldModel->indexOfFile(movie)
                                 .siblingAtColumn(FileTreeModel::HashColumn)
                                 .data(Qt::EditRole)
                                 .toString();
        if (watched) {
            qCInfo(lcWatch).noquote() << "Withdrawn, no longer in its directory:" << movie;
            replacedHashes.remove(movie);
        }
        if (hash.isEmpty() || elsewhere.contains(hash))
            continue;
        if (watched)
            gone.append(hexToHash(hash));
        else
            engine.holdSeed(hexToHash(hash));
    }

    const QSet<QString> beingWritten = watched ? watcher->filesBeingWritten(key) : QSet<QString>();
    QStringList toQueue;
    for (const QString &movie : model->movieFiles()) {
        const QModelIndex oldRow = oldModel->indexOfFile(movie);
        const QString oldHash =
            oldRow.siblingAtColumn(FileTreeModel::HashColumn).data(Qt::EditRole).toString();
        // The rows the watcher keeps need not read their .torrent files again.
        const big_number hash =
            watched && !oldHash.isEmpty() ? hexToHash(oldHash) : publishedHash(key, movie);
        // Only the very file that was hashed stays published as it is: one put in its place
        // (whatever its size) or found changed since is hashed again, its torrent held
        // meanwhile.
        const FileVersion now =
            watched ? versions->value(movie) : versionBeneath(model->rootPath(), movie);
        const bool hashedFile = now.isValid() && now == hashedFiles.value(movie);
        if (isValidHash(hash) && hashedFile && !engine.isHeld(hash)) {
            const QString torrentPath = torrentPathFor(key, movie);
            const QModelIndex row = model->indexOfFile(movie);
            if (watched && oldRow.isValid())
                markPublished(model, row, hash,
                              oldRow.siblingAtColumn(FileTreeModel::PublicTimeColumn)
                                  .data(Qt::EditRole)
                                  .toDateTime());
            else
                markPublished(model, row, hash, torrentPath);
            // A valid torrent that is not in the session (made after an earlier failure,
            // say) would be shown as published without being seeded.
            if (!engine.hasTorrent(hash))
                seed(hash, torrentPath, movie, model->rootPath(), now);
            continue;
        }
        if (isValidHash(hash))
            engine.holdSeed(hash);
        // Still being written: hashed once its writer is done with it.
        if (beingWritten.contains(movie))
            continue;
        if (!isQueued(key, movie) && !isBeingCreated(key, movie)) {
            qDebug() << Q_FUNC_INFO << movie;
            if (!watched) {
                queue.append({key, movie});
                continue;
            }
            if (isValidHash(hash)) {
                qCInfo(lcWatch).noquote() << "Hashing again, changed on the disk:" << movie;
                replacedHashes.insert(movie, hash);
            } else {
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
        queue.append({key, movie});
    saveState();
    for (const big_number &hash : std::as_const(gone))
        withdraw(hash);
    if (!creator && !queue.isEmpty())
        takeFirstAndCreate();
    announcePendingCount();
    emit dirUpdated(key);
}

QString Publisher::watchState(const QString &key) const
{
    if (!watcher)
        return QStringLiteral("off");
    if (unavailableKeys.contains(key))
        return QStringLiteral("unavailable");
    if (polledKeys.contains(key))
        return QStringLiteral("polling every %1 s").arg(pollTimer->interval() / 1000);
    return QStringLiteral("watching");
}

void Publisher::follow(const QString &key, const QString &root, const QStringList &directories)
{
    const bool watchedAll = watcher->watch(key, root, directories);
    const bool poll = !watchedAll || DirectoryWatcher::needsPolling(root);
    if (!poll) {
        polledKeys.remove(key);
        return;
    }
    if (!polledKeys.contains(key)) {
        qCInfo(lcWatch).noquote() << QStringLiteral(
                                         "Polled every %1 s, as inotify cannot see all of it: %2")
                                         .arg(pollTimer->interval() / 1000)
                                         .arg(root);
        polledKeys.insert(key);
    }
    if (!pollTimer->isActive())
        pollTimer->start();
}

int Publisher::changesWaiting(const QString &key) const
{
    if (!watcher)
        return 0;
    const bool rescan = rescanKey == key || waitingRescans.contains(key);
    return int(watcher->filesBeingWritten(key).size()) + (rescan ? 1 : 0);
}

void Publisher::checkUnavailable()
{
    for (const QString &key : std::as_const(unavailableKeys)) {
        const FileTreeModel *model = models.value(key);
        if (model && !canonicalDirectory(model->rootPath()).isEmpty())
            rescanChanged(key);
    }
    if (unavailableKeys.isEmpty())
        unavailableCheck->stop();
}

void Publisher::withdraw(const big_number &hash)
{
    engine.remove(hash);
    emit torrentWithdrawn(hashToHex(hash));
}

void Publisher::rescanChanged(const QString &key)
{
    if (!models.contains(key) || waitingRescans.contains(key))
        return;
    waitingRescans.append(key);
    startNextRescan();
}

void Publisher::startNextRescan()
{
    // One at a time, and only once the saved directories are checked: the load applies
    // its results to the models it listed.
    if (!loadFinished || !rescanKey.isEmpty())
        return;
    while (!waitingRescans.isEmpty()) {
        const QString key = waitingRescans.takeFirst();
        const FileTreeModel *model = models.value(key);
        if (!model)
            continue;
        rescanKey = key;
        // Watched before it is scanned, so that a change during the scan is not missed.
        follow(key, model->rootPath(), model->directories());
        rescanRun->setFuture(
            QtConcurrent::run([root = model->rootPath(), exts = settings.movieExts()] {
                RescanResult result;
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

void Publisher::rescanEnded()
{
    const QString key = std::exchange(rescanKey, QString());
    RescanResult result = rescanRun->result();
    const FileTreeModel *oldModel = models.value(key);
    if (oldModel)
        comparedAt.insert(key, QDateTime::currentDateTimeUtc());
    if (oldModel && !result.present && !unavailableKeys.contains(key)) {
        // Nothing is withdrawn: the disk may come back. Its movies are not served meanwhile
        // (nothing is at their paths) and not seeded.
        qCWarning(lcWatch).noquote()
            << "Unavailable, its movies wait for it to come back:" << oldModel->rootPath();
        unavailableKeys.insert(key);
        for (const QString &movie : oldModel->movieFiles()) {
            const QString hash = oldModel->indexOfFile(movie)
                                     .siblingAtColumn(FileTreeModel::HashColumn)
                                     .data(Qt::EditRole)
                                     .toString();
            if (!hash.isEmpty())
                engine.holdSeed(hexToHash(hash));
        }
        unavailableCheck->start();
    }
    if (oldModel && result.present) {
        if (unavailableKeys.remove(key)) {
            qCInfo(lcWatch).noquote() << "Available again:" << oldModel->rootPath();
            // Seeded again without hashing where the file is the very one that was hashed.
            for (const QString &movie : oldModel->movieFiles()) {
                const QString hash = oldModel->indexOfFile(movie)
                                         .siblingAtColumn(FileTreeModel::HashColumn)
                                         .data(Qt::EditRole)
                                         .toString();
                const FileVersion now = result.versions.value(movie);
                if (!hash.isEmpty() && now.isValid() && now == hashedFiles.value(movie))
                    engine.releaseSeed(hexToHash(hash));
            }
        }
        const QStringList watchedBefore = oldModel->directories();
        follow(key, oldModel->rootPath(), result.scan.directories);
        // A new file still being written is listed once it is complete.
        const QSet<QString> beingWritten = watcher->filesBeingWritten(key);
        QStringList movies;
        for (const QString &movie : std::as_const(result.scan.movieFiles)) {
            if (!beingWritten.contains(movie) || oldModel->indexOfFile(movie).isValid())
                movies << movie;
        }
        FileTreeModel *model = newModel(oldModel->property("DirPath").toString());
        model->setDirectories(result.scan.directories);
        model->setMovieFiles(movies);
        applyScan(key, model, &result.versions);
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
    const QString key = publishedKey(dir);
    FileTreeModel *model = models.value(key);
    if (!model)
        return;
    const QString path = model->property("DirPath").toString();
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
    queue.erase(std::remove_if(queue.begin(), queue.end(),
                               [&](const QueuedFile &file) { return file.key == key; }),
                queue.end());
    // "model.state" lets go of the directory before the engine lets go of its torrents: a
    // crash in between must not bring the directory back, seeded again, at the next start.
    saveState();
    for (const big_number &hash : std::as_const(unseeded))
        withdraw(hash);
    tallies.remove(key);
    model->deleteLater();
    announcePendingCount();
    emit dirRemoved(path);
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
        // The bytes hashed must be those of the file inside the published directory, reached
        // through no link: one swapped in while it was hashed, or reached through a
        // directory link planted since the scan, is not published.
        const FileVersion hashed = thread->hashedVersion();
        const big_number hash = infoHashOfTorrentFile(target);
        published = isValidHash(hash) && hashed.isValid() &&
                    versionBeneath(model->rootPath(), movie) == hashed;
        if (published) {
            hashedFiles.insert(movie, hashed);
            seed(hash, target, movie, model->rootPath(), hashed);
            markPublished(model, row, hash, target);
            // The torrent of the movie's earlier bytes goes, unless they are back.
            const big_number replaced = replacedHashes.take(movie);
            if (isValidHash(replaced) && replaced != hash &&
                !hashesPublishedElsewhere(key).contains(hashToHex(replaced))) {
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
        model->setData(row.siblingAtColumn(FileTreeModel::StateColumn), publicFailedText());
        emit creationFailed(movie);
        // Written to while it was hashed: hashed again once the writer is done, as a change
        // seen on the disk is.
        const FileVersion hashed = thread->hashedVersion();
        if (watcher && hashed.isValid() && versionBeneath(model->rootPath(), movie) != hashed)
            rescanChanged(key);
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
    writeHashedFiles(hashedFilesPath(settings), hashedFiles);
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
    stateRead = new QFutureWatcher<SavedState>(this);
    connect(stateRead, &QFutureWatcherBase::finished, this, &Publisher::stateReadEnded);
    stateRead->setFuture(QtConcurrent::run(
        [path = modelStatePath(settings), hashedPath = hashedFilesPath(settings)] {
            return SavedState{readModelState(path), readHashedFiles(hashedPath)};
        }));
}

void Publisher::takeReadState()
{
    if (!stateRead || stateTaken)
        return;
    stateRead->waitForFinished();
    SavedState saved = stateRead->result();
    recordsToList = std::move(saved.records);
    // Movies hashed since the start know better.
    for (auto it = saved.hashed.cbegin(); it != saved.hashed.cend(); ++it) {
        if (!hashedFiles.contains(it.key()))
            hashedFiles.insert(it.key(), it.value());
    }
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
                                model->moviesNamedLike(movie).size() > 1, model->rootPath(),
                                hashedFiles.value(movie)});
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
            // Changed while the program was stopped: its earlier torrent goes once the
            // movie is published again.
            if (watcher && isValidHash(file.hash))
                replacedHashes.insert(file.movie, file.hash);
            queue.append({file.key, file.movie});
            continue;
        }
        if (!row.isValid())
            continue;
        pendingReannounce.append(file.hash);
        markPublished(model, row, file.hash, file.torrentTime);
        if (file.version.isValid())
            hashedFiles.insert(file.movie, file.version);
        if (file.seed.isValid())
            seeds.push_back(std::move(file.seed));
        announced.push_back(&file);
    }
    engine.addSeeds(std::move(seeds));
    for (const CheckedFile *file : announced) {
        const FileTreeModel *model = models.value(file->key);
        emit torrentServable(hashToHex(file->hash), file->torrentPath, file->movie,
                             model->rootPath(), file->version);
        emit torrentPubliced(hashToHex(file->hash), file->torrentPath, file->movie);
    }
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
    // Changes made while the program was stopped: every directory is compared with the
    // disk, in the background.
    if (watcher) {
        for (int row = 0; row < directoryList->rowCount(); ++row)
            rescanChanged(directoryList->cell(row, 0).toString());
    }
}

void Publisher::forceReannounce()
{
    qDebug() << Q_FUNC_INFO;
    int announced = 0;
    while (announced < kAnnouncesPerRound && !pendingReannounce.isEmpty()) {
        if (engine.reannounce(pendingReannounce.takeFirst()))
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

LinkTargets Publisher::linkTargets() const
{
    return ::linkTargets(settings);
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
    if (FileTreeModel *model = directoryModel(dir))
        return {model};
    return {};
}

void Publisher::exportDirectory(LinkForm form, const QString &dir)
{
    // An unknown directory still rewrites the file, empty: the operator sees that nothing
    // was exported instead of an old list.
    writeLinks(exportedModels(dir), int(form), false, QString());
}

qint64 Publisher::queuedBytes(int measured) const
{
    const int looked = int(qMin<qsizetype>(queue.size(), measured));
    qint64 bytes = 0;
    for (int i = 0; i < looked; ++i)
        bytes += QFileInfo(queue.at(i).movie).size();
    if (looked == 0 || looked == queue.size())
        return bytes;
    return bytes + (bytes / looked) * (queue.size() - looked);
}

QStringList Publisher::exportedLinks(LinkForm form, const QString &dir) const
{
    return exportedLinkLines(settings, exportedModels(dir), int(form), false, QString());
}

QStringList Publisher::exportedLinks(LinkForm form, const QString &dir, const QDateTime &from,
                                     const QDateTime &to) const
{
    return exportedLinkLinesWithin(settings, exportedModels(dir), int(form), from, to, QString());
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
