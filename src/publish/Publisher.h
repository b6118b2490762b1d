#pragma once

#include "common/BigNumber.h"
#include "common/FileVersion.h"
#include "publish/CreationQueue.h"
#include "publish/LinkExport.h"
#include "publish/PublishedDirectories.h"
#include "publish/SavedStateLoad.h"
#include "publish/ShareLinks.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QStringList>

class ApplicationSettings;
class FileTreeModel;
class ItemModel;
class TorrentManager;

// The publishing workflow, as the front ends and the HTTP server see it: the set of
// published directories (PublishedDirectories) scans each for movie files, the creation
// queue (CreationQueue) makes their torrents one at a time, every finished torrent is
// seeded through the engine and announced with torrentPubliced, the start-up load
// (SavedStateLoad) brings back what "model.state" lists so that the next start seeds
// everything again without hashing, and the link export (LinkExport) writes their links.
//
// This object owns those parts, ties them together and answers for them; see each part for
// how it works. Everything runs on the services' thread; the start-up load and
// the hashing work on threads of their own and report back through the event loop.
class Publisher : public QObject
{
    Q_OBJECT
public:
    // The settings and the engine must outlive the publisher. The saved directories are
    // loaded as soon as the event loop runs.
    Publisher(ApplicationSettings &settings, TorrentManager &engine, QObject *parent = nullptr);
    ~Publisher() override;

    // The directory actions (PublishedDirectories::publish, rescan, remove).
    void publicDir(const QString &dir) { directories.publish(dir); }
    void updateDir(const QString &dir) { directories.rescan(dir); }
    void removeDir(const QString &dir) { directories.remove(dir); }
    bool contains(const QString &dir) const { return !publishedKey(dir).isEmpty(); }
    // The key of the published directory that dir names; empty when none is published.
    QString publishedKey(const QString &dir) const { return directories.publishedKey(dir); }
    // Why publicDir(dir) would publish nothing, for the operator; empty when it would
    // publish it.
    QString publishRefusal(const QString &dir) const { return directories.publishRefusal(dir); }

    int dirCount() const { return directories.dirCount(); }
    int fileCount() const { return directories.fileCount(); }
    // Movie files published, over every directory: the one count the window, the tray and
    // the status figures show.
    int publicedCount() const { return directories.publicedCount(); }

    // The per-directory models by key (ascending key order), for the link export.
    const QMap<QString, FileTreeModel *> &directoryModels() const
    {
        return directories.directoryModels();
    }
    // The model of a published directory (any letter case); null when it is not published.
    FileTreeModel *directoryModel(const QString &dir) const
    {
        return directories.directoryModel(dir);
    }
    // The rows of the directory list, one per published directory, in publication order.
    ItemModel *directoryListModel() const { return directories.directoryListModel(); }

    // Whether a torrent is being made right now, and how many files wait for one.
    bool isCreating() const { return queue.isCreating(); }
    int queuedCount() const { return queue.queuedCount(); }
    // Files still to be published: the one being hashed and those waiting.
    int pendingCount() const { return queue.pendingCount(); }
    // The bytes of the files waiting to be hashed (CreationQueue::queuedBytes).
    qint64 queuedBytes(int measured = 2000) const { return queue.queuedBytes(measured); }
    // Bytes of the movies whose torrents were made since the start.
    quint64 hashedBytes() const { return queue.hashedBytes(); }

    // The saved directories have been loaded and their torrents are in the session.
    bool isLoaded() const { return load.isFinished(); }

    // Whether published directories follow their disks ("watchDirectories"): a change on
    // the disk is rescanned by itself, in the background, one directory at a time. After
    // the start-up load every directory is compared with the disk that way once.
    bool isWatching() const { return directories.isWatching(); }
    // A watched directory that is gone from the disk as a whole (an unmounted disk, a
    // share that dropped, renamed away): nothing of it is withdrawn, its seeds are held
    // until it is back and its movies are found to be the files that were hashed.
    bool isUnavailable(const QString &key) const { return directories.isUnavailable(key); }
    // How a published directory follows its disk, for the operator: "watching",
    // "polling every N s" (inotify cannot see all of it), "unavailable" (gone from the
    // disk, see isUnavailable) or "off".
    QString watchState(const QString &key) const { return directories.watchState(key); }
    // Changes seen and not dealt with yet: files being written and a rescan waiting.
    int changesWaiting(const QString &key) const { return directories.changesWaiting(key); }
    // When the directory was last compared with the disk; invalid before the first time.
    QDateTime lastCompared(const QString &key) const { return directories.lastCompared(key); }
    // Directories waiting for such a rescan, the one being scanned included.
    int rescansWaiting() const { return directories.rescansWaiting(); }

    // The path of the .torrent file of a movie of a published directory
    // (PublishedDirectories::torrentPathFor).
    QString torrentPathFor(const QString &key, const QString &movie) const
    {
        return directories.torrentPathFor(key, movie);
    }

    // The exports (LinkExport): each writes the links file and answers with its path,
    // empty when it could not be written.
    QString exportLinks(LinkForm form, const QString &dir)
    {
        return links.exportDirectory(form, dir);
    }
    QString exportModelLinks(FileTreeModel *model, LinkForm form, const QString &pathFilter)
    {
        return links.exportModel(model, form, pathFilter);
    }
    QString exportLinksBySettings() { return links.exportBySettings(); }
    // The links an export would write, one per line; nothing is written.
    QStringList exportedLinks(LinkForm form, const QString &dir) const
    {
        return links.lines(form, dir);
    }
    QStringList exportedLinks(LinkForm form, const QString &dir, const QDateTime &from,
                              const QDateTime &to) const
    {
        return links.lines(form, dir, from, to);
    }

    // "<host>:<port>" of the HTTP links, as the settings stand now.
    QString linkHostAndPort() const;
    // What HTTP links begin with, as the settings stand now (httpLinkBase()).
    QString httpLinkBase() const;
    // Where links point, web seeds included, as the settings stand now (linkTargets()).
    LinkTargets linkTargets() const;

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
    void trackersChanged(const QStringList &list);
    void saveState() { directories.saveState(); }
    // Something else than the file that was hashed was found at the path of the torrent's
    // movie: its seeding pauses until a rescan has hashed the movie again.
    void movieChanged(const big_number &hash) { directories.movieChanged(hash); }
    // Starts loading "model.state" (SavedStateLoad); only the first call loads.
    void loadState() { load.start(); }

private:
    ApplicationSettings &settings;
    // Declared in the order they depend on each other; they go in the reverse order, the
    // load joining its threads before the directories and the queue it fills go.
    CreationQueue queue;
    PublishedDirectories directories;
    SavedStateLoad load;
    LinkExport links;
};
