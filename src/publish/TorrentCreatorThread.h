#pragma once

#include "common/FileVersion.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

// Makes one .torrent file from one file (or directory) on a worker thread, so that hashing
// a large movie never blocks the window. The owner fills the inputs through create(),
// waits for QThread::finished() and then reads succeeded(). One object makes one torrent
// and is never restarted.
//
// Torrents are v1-only (no pad files), carry the creator text of this program, and leave
// out every file and directory whose name begins with ".".
class TorrentCreatorThread : public QThread
{
    Q_OBJECT
public:
    explicit TorrentCreatorThread(QObject *parent = nullptr);
    ~TorrentCreatorThread() override;

    // Stores the inputs, removes any file already at targetPath (even a read-only one) and
    // starts the thread. trackers lists URLs in order; an empty entry starts the next tier.
    // pieceSize is in bytes; 0 lets the library choose.
    void create(const QString &sourcePath, const QString &targetPath, const QStringList &trackers,
                const QStringList &urlSeeds, const QString &comment, bool isPrivate, int pieceSize);

    // Web seeds for the next create(): bases of servers that serve movies by info-hash. The
    // torrent's "url-list" then names "<base>/<HASH>/<file name>" for each (webSeedUrl()),
    // outside the info dictionary, so the info-hash is the same with or without them.
    void setWebSeedBases(const QStringList &bases) { webSeedBaseUrls = bases; }

    // The publication key of the directory the file belongs to; carried for the owner.
    void setKey(const QString &key) { directoryKey = key; }
    QString key() const { return directoryKey; }

    QString sourcePath() const { return source; }
    QString targetPath() const { return target; }

    // True only when the whole file was written. Read after finished().
    bool succeeded() const { return completed; }
    // The version of the source file whose bytes were hashed, taken from the descriptor
    // that read them; invalid unless succeeded() and the source is one file. Read after
    // finished().
    const FileVersion &hashedVersion() const { return sourceVersion; }

    // Asks the worker to stop; takes effect within a few milliseconds, also while a file is
    // being hashed. Does not wait: a caller that needs the worker stopped calls wait().
    void requestAbort() { abortRequested = true; }

    // The creator text written into every torrent.
    static QString creatorText();

    // Hashing threads used per creation: half the cores, at least two and at most eight.
    static int hashingThreads();

signals:
    // Percent of the source hashed so far: 0 when the work starts, then whenever the
    // whole-number percentage grows, 100 when every piece is hashed.
    void updateProgress(int progress);

protected:
    void run() override;

private:
    bool createTorrent();

    QString directoryKey;
    QString source;
    QString target;
    QStringList trackerUrls;
    QStringList webSeeds;
    QStringList webSeedBaseUrls;
    QString commentText;
    bool privateFlag = false;
    int pieceBytes = 0;
    std::atomic_bool abortRequested{false};
    bool completed = false;
    FileVersion sourceVersion;
};
