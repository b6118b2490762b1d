#pragma once

#include "common/BigNumber.h"
#include "common/FileVersion.h"
#include "publish/CreationQueue.h"
#include "publish/DirectoryScan.h"
#include "publish/DirectoryWatcher.h"
#include "publish/HashedFiles.h"
#include "publish/ModelState.h"
#include "publish/WatchStatus.h"

#include <QDateTime>
#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QMap>
#include <QModelIndex>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>
#include <set>

class ApplicationSettings;
class FileTreeModel;
class ItemModel;
class QTimer;
class TorrentCreatorThread;
class TorrentManager;

// The set of published directories and what is done to it: publishing a directory (its
// movie files queued for their torrents), rescanning it (new files queued, files gone
// withdrawn or held), removing it (its torrents leave the engine, their files stay), and,
// with "watchDirectories", following each directory on its disk. The set is written to
// "model.state" whenever it changes.
//
// A published directory is identified by its key, its path in lower case; its model keeps
// the path as given (FileTreeModel::dirPath). Every path handed to the actions is first made
// canonical (absolute, symbolic links and "." / ".." resolved, no trailing separator), and
// a directory is found by comparing canonical forms, so that one folder is published once
// however its path is spelled. Directories saved by earlier versions keep their key and
// path as they were stored; they are found the same way. Letter case counts where the
// file system says it does: a path that names no existing directory finds nothing, unless
// it is exactly the path of a published directory that has since gone from the disk.
//
// The directories' files go to `queue` for their torrents; a finished creation comes back
// here to be seeded and shown.
class PublishedDirectories : public QObject
{
    Q_OBJECT
public:
    // The settings, the engine and the queue must outlive the set.
    PublishedDirectories(ApplicationSettings &settings, TorrentManager &engine,
                         CreationQueue &queue, QObject *parent = nullptr);
    ~PublishedDirectories() override;

    // Publishes a directory, unless publishRefusal() names a reason.
    void publish(const QString &dir);
    // Rescans a published directory: new files are queued, files gone leave the list. A
    // directory that is no longer on the disk is left as it is.
    void rescan(const QString &dir);
    // Stops publishing a directory: its torrents leave the session (their files stay) and
    // "model.state" no longer lists it.
    void remove(const QString &dir);

    // The key of the published directory that dir names; empty when none is published.
    QString publishedKey(const QString &dir) const;
    // Why publish(dir) would publish nothing, for the operator; empty when it would.
    QString publishRefusal(const QString &dir) const;

    int dirCount() const { return int(models.size()); }
    int fileCount() const;
    // Movie files published, over every directory.
    int publicedCount() const;

    // The per-directory models by key (ascending key order).
    const QMap<QString, FileTreeModel *> &directoryModels() const { return models; }
    // The model of a published directory (any letter case); null when it is not published.
    FileTreeModel *directoryModel(const QString &dir) const;
    // The model of a key; null when the key is not published.
    FileTreeModel *modelOf(const QString &key) const { return models.value(key); }
    // The rows of the directory list, one per published directory, in publication order.
    ItemModel *directoryListModel() const { return directoryList; }

    // See Publisher: how the directories follow their disks.
    bool isWatching() const { return watcher != nullptr; }
    bool isUnavailable(const QString &key) const { return unavailableKeys.contains(key); }
    WatchStatus watchStatus(const QString &key) const;
    QString watchState(const QString &key) const { return watchStatus(key).modeText(); }
    int changesWaiting(const QString &key) const;
    QDateTime lastCompared(const QString &key) const { return comparedAt.value(key); }
    int rescansWaiting() const
    {
        return int(waitingRescans.size()) + (rescanKey.isEmpty() ? 0 : 1);
    }

    // The path of the .torrent file of a movie of a published directory. Usually
    // torrentFilePath(); a movie that shares its file name with one listed before it in
    // the same directory gets a path of its own (nestedTorrentFilePath).
    QString torrentPathFor(const QString &key, const QString &movie) const;

    // Writes "model.state" and "hashed.state" from the directories listed now and the saved
    // ones a load under way has not listed yet (unlistedRecords).
    void saveState();
    // Where saveState finds the saved directories not listed yet; none without it.
    void setUnlistedRecords(std::function<QList<PublishedDirectoryRecord>()> records)
    {
        unlistedRecords = std::move(records);
    }
    // Something else than the file that was hashed was found at the path of the torrent's
    // movie: its seeding pauses until a rescan has hashed the movie again.
    void movieChanged(const big_number &hash);

    // For the start-up load.
    bool isListed(const QString &key) const { return models.contains(key); }
    // Lists a saved directory as it was saved; its movies' sizes come later
    // (FileTreeModel::setMovieSize).
    FileTreeModel *listSaved(const PublishedDirectoryRecord &record);
    // Versions of the movies as the last run saved them; those hashed since know better.
    void keepSavedVersions(const HashedFiles &saved);
    // What the saved files held when the load read them (records and versions), and the
    // files as they were then ("model.state", then the hashed files): saveState writes
    // nothing while it would write the same.
    void rememberSavedFiles(const QList<PublishedDirectoryRecord> &records,
                            const HashedFiles &hashed,
                            const std::pair<FileVersion, FileVersion> &files);
    FileVersion hashedVersion(const QString &movie) const { return hashedFiles.value(movie); }
    void rememberHashed(const QString &movie, const FileVersion &version);
    // The movie changed while the program was stopped: its torrent `hash` goes once the
    // movie is published again (only while following the disks).
    void replaceOnPublish(const QString &movie, const big_number &hash);
    // Tells whoever hands movies out that a torrent of a listed directory is seeded.
    void announceSeeded(const big_number &hash, const QString &torrentPath, const QString &movie,
                        const QString &root, const FileVersion &version);
    // The saved directories are listed and checked: rescans may run, and every directory
    // is compared with its disk once when following the disks.
    void loadEnded();

signals:
    // See Publisher.
    void dirAdded(QString dir);
    void dirUpdated(QString key);
    void dirRemoved(QString dir);
    void torrentPubliced(QString number, QString torrent, QString movie);
    void torrentServable(QString number, QString torrent, QString movie, QString root,
                         FileVersion version);
    void torrentWithdrawn(QString number);
    void creationFailed(QString movie);
    void directoryPublished(QString dir, int published, int failed);
    // watchStatus(key) changed; at most a few times a second per directory.
    void watchStatusChanged(QString key);

private:
    // A new model of the directory's subdirectories and movie files, read from the disk.
    FileTreeModel *scanModel(const QString &dir);
    FileTreeModel *newModel(const QString &dirPath);
    // The info-hash of the movie's existing .torrent file when it is valid and still
    // describes the movie; the all-zero hash otherwise.
    big_number publishedHash(const QString &key, const QString &movie) const;
    // Shows the hashing progress in the movie's row, wherever its directory's model is now.
    void showProgress(const QString &key, const QString &movie, int percent);
    // What a finished creation means for its movie's directory.
    CreationQueue::Outcome creationEnded(const TorrentCreatorThread &thread);
    void seed(const big_number &hash, const QString &torrentPath, const QString &movie,
              const QString &root, const FileVersion &version);
    // Hashes shown as published by every directory but `exceptKey`.
    std::set<big_number> hashesPublishedElsewhere(const QString &exceptKey) const;

    // What a background rescan found, off this thread.
    struct RescanResult
    {
        bool present = false;
        DirectoryScan scan;
        QHash<QString, FileVersion> versions;
        // The renames the watcher saw before the scan began.
        QList<PathRename> renames;
    };
    // Brings a published directory's list in step with a scan of it (the new model). A
    // rescan the watcher asked for (`versions` given, found off this thread) withdraws the
    // movies gone from the directory and hashes nothing still being written; a rescan the
    // operator asked for holds the torrents of movies gone until they are back.
    // Movies `renames` lead to keep their pieces (publishRenamed).
    void applyScan(const QString &key, FileTreeModel *model,
                   const QHash<QString, FileVersion> *versions,
                   const QList<PathRename> &renames = {});
    // Publishes `movie`, renamed from `earlier` (a movie of `before`, the directory's model
    // until now), from the torrent `earlier` is published under, without hashing it; false
    // when it has to be hashed. Takes the earlier torrent out of `gone` when the new one is
    // the same torrent.
    bool publishRenamed(const QString &key, const FileTreeModel &before, const QString &movie,
                        const QString &earlier, const FileVersion &now, QList<big_number> &gone);
    // Seeds the movie's torrent once the engine has let go of it; `checks` so far.
    void seedOnceRemoved(const QString &key, const QString &movie, const big_number &hash,
                         int checks);
    // Announces the directory's watch status shortly, once for a burst of changes.
    void noteWatchStatus(const QString &key);
    // The watcher saw the directory change.
    void rescanChanged(const QString &key);
    void startNextRescan();
    void rescanEnded();
    // Watches the directory's tree; polls it as well where the watches cannot see every
    // change.
    void follow(const QString &key, const QString &root, const QStringList &directories);
    // Looks for unavailable directories being back.
    void checkUnavailable();
    // Takes a torrent out of the engine and the HTTP server, unless another directory
    // still publishes it.
    void withdraw(const big_number &hash);

    ApplicationSettings &settings;
    TorrentManager &engine;
    CreationQueue &queue;
    ItemModel *directoryList = nullptr;
    QMap<QString, FileTreeModel *> models;
    // The movie files whose bytes the published torrents hold, as they were then.
    HashedFiles hashedFiles;
    std::function<QList<PublishedDirectoryRecord>()> unlistedRecords;
    // What saveState wrote last (or the load read), and the files as they were then; none
    // before the first save or after a failed one.
    std::optional<QList<PublishedDirectoryRecord>> savedRecords;
    HashedFiles savedHashedFiles;
    std::pair<FileVersion, FileVersion> savedFiles;
    std::pair<FileVersion, FileVersion> stateFiles() const;
    // Rescans wait for the start-up load: it applies its results to the models it listed.
    bool loadOver = false;
    // The comparison of every directory with its disk after the load is under way.
    bool trimAfterComparison = false;

    // Follows the published directories on the disk; null when "watchDirectories" is off.
    DirectoryWatcher *watcher = nullptr;
    // Keys waiting for a background rescan, in the order they changed, and the one being
    // scanned now.
    QStringList waitingRescans;
    QString rescanKey;
    QFutureWatcher<RescanResult> *rescanRun = nullptr;
    // Movies hashed again because they changed: the hash of the torrent the new one
    // replaces, withdrawn once the new one is published.
    QHash<QString, big_number> replacedHashes;
    QSet<QString> unavailableKeys;
    QSet<QString> polledKeys;
    QTimer *pollTimer = nullptr;
    QHash<QString, QDateTime> comparedAt;
    QTimer *unavailableCheck = nullptr;
    QSet<QString> watchStatusKeys;
    QTimer *watchStatusTimer = nullptr;
};
