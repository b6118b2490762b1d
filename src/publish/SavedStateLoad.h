#pragma once

#include "common/FileVersion.h"
#include "publish/HashedFiles.h"
#include "publish/ModelState.h"
#include "publish/PublishedFileCheck.h"

#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

class ApplicationSettings;
class CreationQueue;
class FileTreeModel;
class PublishedDirectories;
class TorrentManager;

// The start-up load of "model.state": the file is read on another thread, the directories
// are listed as soon as it has been read (a catalogue of thousands of files a portion per
// turn of the event loop, a smaller one at once), their files are checked on other threads,
// the published ones seeded and the others queued, and loaded() follows once the engine has
// taken the seeds.
class SavedStateLoad : public QObject
{
    Q_OBJECT
public:
    // Everything given must outlive the load.
    SavedStateLoad(const ApplicationSettings &settings, TorrentManager &engine,
                   PublishedDirectories &directories, CreationQueue &queue,
                   QObject *parent = nullptr);
    // Joins the checking threads.
    ~SavedStateLoad() override;

    // Starts the load; only the first call loads, since a second would bring back
    // directories removed since the first.
    void start();
    // The saved directories have been loaded and their torrents are in the session.
    bool isFinished() const { return finished; }
    // The saved directories not listed yet, waiting for the read if need be: a save while
    // the load is under way keeps them.
    QList<PublishedDirectoryRecord> unlistedRecords();

signals:
    // The directories of "model.state" (as given when they were published), once their
    // torrents are in the session; not sent when none was saved.
    void dirListLoaded(QStringList list);
    // The load is over, whether or not anything was saved. Sent once.
    void loaded();

private:
    // The records of "model.state" into recordsToList, waiting for the read if need be;
    // nothing after the first call.
    void takeReadState();
    void stateReadEnded();
    // Lists the next portion of the saved directories; the check of their files starts once
    // every one is listed.
    void listLoadedDirectories();
    // Called from the checking threads whenever the result the load takes next is ready.
    void checkedFileReady();
    // Takes what the check has ready, without waiting, and applies it.
    void takeCheckedFiles();
    // Applies a portion of the files checked: published ones are marked and seeded, the
    // others queued.
    void applyCheckedFiles(std::vector<CheckedFile> &files);
    // Every file is checked: waits for the engine to confirm the seeds.
    void checkDone();
    void finish();
    // Tells the trackers of the seeded torrents, a few at a time.
    void forceReannounce();

    const ApplicationSettings &settings;
    TorrentManager &engine;
    PublishedDirectories &directories;
    CreationQueue &queue;

    bool started = false;
    bool finished = false;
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
    QList<big_number> pendingReannounce;
};
