#pragma once

#include "common/BigNumber.h"
#include "common/FileVersion.h"
#include "publish/DirectoryScan.h"
#include "publish/HashedFiles.h"
#include "publish/ModelState.h"
#include "publish/PublishedFileCheck.h"
#include "publish/ShareLinks.h"

#include <QDateTime>
#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QMap>
#include <QModelIndex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class ApplicationSettings;
struct CheckedFile;
class DirectoryWatcher;
class FileTreeModel;
class ItemModel;
class QTimer;
class TorrentCreatorThread;
class TorrentManager;

// The publishing workflow: keeps the set of published directories, scans each for movie
// files, makes their torrents one at a time on a TorrentCreatorThread, seeds every finished
// torrent through the engine and announces it with torrentPubliced. The whole set lives in
// "model.state", so that the next start seeds everything again without hashing.
//
// A published directory is identified by its key, its path in lower case; the path itself
// is its model's "DirPath" property. Every path handed to the public actions is first made
// canonical (absolute, symbolic links and "." / ".." resolved, no trailing separator), and
// a directory is found by comparing canonical forms, so that one folder is published once
// however its path is spelled. Directories saved by earlier versions keep their key and
// "DirPath" as they were stored; they are found the same way. Letter case counts where the
// file system says it does: a path that names no existing directory finds nothing, unless
// it is exactly the path of a published directory that has since gone from the disk.
//
// Everything runs on the thread that owns the object; the start-up load and the hashing
// work on threads of their own and report back through the event loop.
class Publisher : public QObject
{
    Q_OBJECT
public:
    // The settings and the engine must outlive the publisher. The saved directories are
    // loaded as soon as the event loop runs.
    Publisher(ApplicationSettings &settings, TorrentManager &engine, QObject *parent = nullptr);
    ~Publisher() override;

    // Publishes a directory, unless publishRefusal() names a reason. AD (the advertisement
    // text of the new-publication page) is accepted and not used: it already reached the
    // "Comment" setting.
    void publicDir(const QString &dir, const QString &AD = QString());
    // Rescans a published directory: new files are queued, files gone leave the list. A
    // directory that is no longer on the disk is left as it is.
    void updateDir(const QString &dir);
    // Stops publishing a directory: its torrents leave the session (their files stay) and
    // "model.state" no longer lists it.
    void removeDir(const QString &dir);
    bool contains(const QString &dir) const;
    // The key of the published directory that dir names; empty when none is published.
    QString publishedKey(const QString &dir) const;
    // Why publicDir(dir) would publish nothing, for the operator; empty when it would
    // publish it.
    QString publishRefusal(const QString &dir) const;

    int dirCount() const;
    int fileCount() const;
    int publicedCount() const;

    // The per-directory models by key (ascending key order), for the link export.
    const QMap<QString, FileTreeModel *> &directoryModels() const { return models; }
    // The model of a published directory (any letter case); null when it is not published.
    FileTreeModel *directoryModel(const QString &dir) const;
    // The rows of the directory list, one per published directory, in publication order.
    ItemModel *directoryListModel() const { return directoryList; }

    // Whether a torrent is being made right now, and how many files wait for one.
    bool isCreating() const;
    int queuedCount() const { return int(queue.size()); }
    // Files still to be published: the one being hashed and those waiting.
    int pendingCount() const { return queuedCount() + (isCreating() ? 1 : 0); }
    // The bytes of the files waiting to be hashed: the first `measured` are looked up on
    // disk, and the others are counted at their average, so that a queue of any length
    // costs at most that many lookups.
    qint64 queuedBytes(int measured = 2000) const;

    // Bytes of the movies whose torrents were made since the start.
    quint64 hashedBytes() const { return hashedTotal; }

    // The saved directories have been loaded and their torrents are in the session.
    bool isLoaded() const { return loadFinished; }

    // Whether published directories follow their disks ("watchDirectories"): a change on
    // the disk is rescanned by itself, in the background, one directory at a time. After
    // the start-up load every directory is compared with the disk that way once.
    bool isWatching() const { return watcher != nullptr; }
    // A watched directory that is gone from the disk as a whole (an unmounted disk, a
    // share that dropped, renamed away): nothing of it is withdrawn, its seeds are held
    // until it is back and its movies are found to be the files that were hashed.
    bool isUnavailable(const QString &key) const { return unavailableKeys.contains(key); }
    // How a published directory follows its disk, for the operator: "watching",
    // "polling every N s" (inotify cannot see all of it), "unavailable" (gone from the
    // disk, see isUnavailable) or "off".
    QString watchState(const QString &key) const;
    // Changes seen and not dealt with yet: files being written and a rescan waiting.
    int changesWaiting(const QString &key) const;
    // When the directory was last compared with the disk; invalid before the first time.
    QDateTime lastCompared(const QString &key) const { return comparedAt.value(key); }
    // Directories waiting for such a rescan, the one being scanned included.
    int rescansWaiting() const
    {
        return int(waitingRescans.size()) + (rescanKey.isEmpty() ? 0 : 1);
    }

    // The path of the .torrent file of a movie of a published directory. Usually
    // torrentFilePath(); a movie that shares its file name with one listed before it in
    // the same directory gets a path of its own (nestedTorrentFilePath).
    QString torrentPathFor(const QString &key, const QString &movie) const;

    // Writes the links of the directories of `model` whose path begins with pathFilter
    // (all of them when it is empty) into the links file.
    void exportModelLinks(FileTreeModel *model, LinkForm form, const QString &pathFilter);

    // The links an export of one published directory (any letter case) or, with an empty
    // dir, of all of them would write, one per line; nothing is written.
    QStringList exportedLinks(LinkForm form, const QString &dir) const;
    // The same, of only the files published between from and to (both inclusive; an
    // invalid bound leaves that side open), as the export page's time range.
    QStringList exportedLinks(LinkForm form, const QString &dir, const QDateTime &from,
                              const QDateTime &to) const;

    // "<host>:<port>" of the HTTP links, as the settings stand now.
    QString linkHostAndPort() const;
    // What HTTP links begin with, as the settings stand now (httpLinkBase()).
    QString httpLinkBase() const;
    // Where links point, web seeds included, as the settings stand now (linkTargets()).
    LinkTargets linkTargets() const;

    // State texts of a file whose creation has ended.
    static QString publicedText();
    static QString publicFailedText();

signals:
    // A directory was published and listed; dir is its canonical path, as stored.
    void dirAdded(QString dir);
    // A directory was rescanned: its model is a new one.
    void dirUpdated(QString key);
    // A directory is no longer published; dir is its path as it was stored.
    void dirRemoved(QString dir);
    // The directories of "model.state" (as given when they were published), once their
    // torrents are in the session; not sent when none was saved.
    void dirListLoaded(QStringList list);
    // The start-up load is over, whether or not anything was saved. Sent once.
    void loaded();
    // number: the 40-digit upper-case info-hash; torrent: the .torrent path; movie: the
    // movie file path.
    void torrentPubliced(QString number, QString torrent, QString movie);
    // Sent just before each torrentPubliced, for whoever hands the movie out: root is the
    // published directory the movie lies in and version the movie file whose bytes were
    // hashed or confirmed (invalid when the movie is missing: nothing may be served then).
    void torrentServable(QString number, QString torrent, QString movie, QString root,
                         FileVersion version);
    // The torrent (40-digit upper-case info-hash) left the engine with its directory:
    // nothing may hand it out any more.
    void torrentWithdrawn(QString number);
    // Percent of the movie being hashed: 0 at the start, then as it grows. The movie's row
    // shows it in its State cell until the creation ends.
    void creationProgress(QString movie, int percent);
    // pendingCount() changed.
    void pendingCountChanged(int count);
    // A file of a published directory ended "Public failed!".
    void creationFailed(QString movie);
    // The last file queued for a published directory (dir as given when it was published)
    // was dealt with: `published` torrents were made and `failed` creations failed since
    // the directory's queue was last empty.
    void directoryPublished(QString dir, int published, int failed);
    // An export wrote the links file at `path`.
    void linksFileWritten(QString path);

public slots:
    // Export the links of one published directory (dir, any letter case) or, with an empty
    // or no dir, of all of them in ascending key order, to the links file.
    void exportHttpLink(const QString &dir);
    void exportHttpLink();
    void exportMagnet(const QString &dir);
    void exportMagnet();
    void exportVEXOLink(const QString &dir);
    void exportVEXOLink();
    // All directories, in the form and time range the export page stored.
    void exportLinksBySettings();
    void trackersChanged(const QStringList &list);
    void saveState();
    // Something else than the file that was hashed was found at the path of the torrent's
    // movie: its seeding pauses until a rescan has hashed the movie again.
    void movieChanged(const big_number &hash);
    // Starts loading "model.state": the file is read on another thread, the directories are
    // listed as soon as it has been read (a catalogue of thousands of files a portion per
    // turn of the event loop, a smaller one at once), their files are checked on other
    // threads, and loaded() follows once the engine has taken the seeds. Only the first
    // call loads.
    void loadState();

private:
    // The records of "model.state" into recordsToList, waiting for the read if need be;
    // nothing after the first call.
    void takeReadState();
    void stateReadEnded();
    struct QueuedFile
    {
        QString key;
        QString movie;
    };
    struct CreationTally
    {
        int published = 0;
        int failed = 0;
    };

    void takeFirstAndCreate();
    void threadFinished(TorrentCreatorThread *thread);
    void forceReannounce();
    void exportDirectory(LinkForm form, const QString &dir);
    QList<FileTreeModel *> exportedModels(const QString &dir) const;
    void writeLinks(const QList<FileTreeModel *> &exported, int form, bool useTimeRange,
                    const QString &pathFilter);
    // A new model of the directory's subdirectories and movie files, read from the disk.
    FileTreeModel *scanModel(const QString &dir);
    FileTreeModel *newModel(const QString &dirPath);
    bool isQueued(const QString &key, const QString &movie) const;
    bool isBeingCreated(const QString &key, const QString &movie) const;
    // Shows the hashing progress in the movie's row, wherever its directory's model is now.
    void showProgress(const QString &key, const QString &movie, int percent);
    // Counts a finished creation for its directory; announces the directory once nothing
    // of it is queued any more.
    void tallyCreation(const QString &key, int published, int failed);
    void announcePendingCount();
    // The "PieceSize" setting in bytes; 0 (the library chooses) when it does not fit.
    int pieceSizeInBytes() const;
    // The info-hash of the movie's existing .torrent file when it is valid and still
    // describes the movie; the all-zero hash otherwise.
    big_number publishedHash(const QString &key, const QString &movie) const;
    void markPublished(FileTreeModel *model, const QModelIndex &row, const big_number &hash,
                       const QString &torrentPath);
    void markPublished(FileTreeModel *model, const QModelIndex &row, const big_number &hash,
                       const QDateTime &torrentTime);
    // Lists the next portion of the saved directories; the check of their files starts once
    // every one is listed.
    void listLoadedDirectories();
    // Called from the checking threads whenever the result the load takes next is ready.
    void checkedFileReady();
    // Takes what the check has ready, without waiting, and applies it.
    void takeCheckedFiles();
    // Applies a portion of the files checked at start-up: published ones are marked and
    // seeded, the others queued.
    void applyCheckedFiles(std::vector<CheckedFile> &files);
    // Every file is checked: waits for the engine to confirm the seeds.
    void checkDone();
    void finishLoad();
    void seed(const big_number &hash, const QString &torrentPath, const QString &movie,
              const QString &root, const FileVersion &version);
    // Hashes shown as published by every directory but `exceptKey`.
    QSet<QString> hashesPublishedElsewhere(const QString &exceptKey) const;

    // What a background rescan found, off this thread.
    struct RescanResult
    {
        bool present = false;
        DirectoryScan scan;
        QHash<QString, FileVersion> versions;
    };
    // Brings a published directory's list in step with a scan of it (the new model). A
    // rescan the watcher asked for (`versions` given, found off this thread) withdraws the
    // movies gone from the directory and hashes nothing still being written; a rescan the
    // operator asked for holds the torrents of movies gone until they are back.
    void applyScan(const QString &key, FileTreeModel *model,
                   const QHash<QString, FileVersion> *versions);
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
    ItemModel *directoryList = nullptr;
    QMap<QString, FileTreeModel *> models;
    QList<QueuedFile> queue;
    QHash<QString, CreationTally> tallies;
    int announcedPending = 0;
    quint64 hashedTotal = 0;
    QPointer<TorrentCreatorThread> creator;
    // The movie files whose bytes the published torrents hold, as they were then.
    HashedFiles hashedFiles;
    // What saveState wrote last (or the load read), and the files as they were then
    // ("model.state", then the hashed files); none before the first save or after a
    // failed one.
    std::optional<QList<PublishedDirectoryRecord>> savedRecords;
    HashedFiles savedHashedFiles;
    std::pair<FileVersion, FileVersion> savedFiles;
    std::pair<FileVersion, FileVersion> stateFiles() const;
    QList<big_number> pendingReannounce;
    QStringList trackers;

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

    // The start-up load.
    bool loadStarted = false;
    bool loadFinished = false;
    QStringList loadedDirs;
    // Reads "model.state" off this thread; its records are taken once, by the first of the
    // read's end and a save that cannot wait for it.
    struct SavedState
    {
        QList<PublishedDirectoryRecord> records;
        HashedFiles hashed;
        // The two files as they were before they were read.
        std::pair<FileVersion, FileVersion> files;
    };
    QFutureWatcher<SavedState> *stateRead = nullptr;
    bool stateTaken = false;
    // The saved directories, the first listedRecords of them listed, and the checks their
    // files need, until every one is listed.
    QList<PublishedDirectoryRecord> recordsToList;
    qsizetype listedRecords = 0;
    std::vector<PublishedFileCheck::Job> loadJobs;
    // The directories as loaded: a directory removed or updated meanwhile is left alone.
    QHash<QString, QPointer<FileTreeModel>> loadedModels;
    std::unique_ptr<PublishedFileCheck> check;
    // A take is posted to the event loop and has not run yet.
    std::atomic_bool takePosted{false};
};
