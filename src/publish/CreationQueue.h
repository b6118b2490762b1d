#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class ApplicationSettings;
class TorrentCreatorThread;

// The movie files of the published directories waiting for their torrents, made one at a
// time on a TorrentCreatorThread, in the order they were queued. Reports each creation's
// progress, keeps the number of files still to publish and the bytes hashed since the
// start, and counts for each directory what its round of creations published and failed.
//
// What a finished creation means for its directory is the owner's business: the finish
// handler gets the thread and answers with the outcome, which the queue counts.
class CreationQueue : public QObject
{
    Q_OBJECT
public:
    // What the owner made of a finished creation.
    struct Outcome
    {
        // The creation belongs to a directory still published: it counts for its round.
        bool counted = false;
        bool published = false;
        bool failed = false;
    };
    // Where the torrent of a queued movie goes, asked when its creation starts.
    using TargetPath = std::function<QString(const QString &key, const QString &movie)>;
    using FinishHandler = std::function<Outcome(const TorrentCreatorThread &thread)>;

    // The settings must outlive the queue.
    explicit CreationQueue(const ApplicationSettings &settings, QObject *parent = nullptr);
    // Stops a creation under way and waits for its thread.
    ~CreationQueue() override;

    void setTargetPath(TargetPath path) { targetPath = std::move(path); }
    void setFinishHandler(FinishHandler handler) { finished = std::move(handler); }

    // Queues a movie of the directory `key`; nothing starts by itself.
    void append(const QString &key, const QString &movie);
    // Starts the first queued creation unless one is under way.
    void startNext();
    // The same, a moment later: the start-up load lets the window settle first.
    void startSoon();
    // Forgets the directory's queued files and tally, and stops its creation under way.
    void removeDirectory(const QString &key);

    bool isCreating() const;
    bool isQueued(const QString &key, const QString &movie) const;
    bool isBeingCreated(const QString &key, const QString &movie) const;
    int queuedCount() const { return int(queue.size()); }
    // Files still to be published: the one being hashed and those waiting.
    int pendingCount() const;
    // The bytes of the files waiting to be hashed: the first `measured` are looked up on
    // disk, and the others are counted at their average, so that a queue of any length
    // costs at most that many lookups.
    qint64 queuedBytes(int measured) const;
    // Bytes of the movies whose torrents were made since the start.
    quint64 hashedBytes() const { return hashedTotal; }

    // The trackers every new torrent names.
    void setTrackers(const QStringList &list) { trackers = list; }

    // Sends pendingCountChanged when the count differs from the one last sent.
    void announcePendingCount();

signals:
    // Percent of the movie being hashed: 0 at the start, then as it grows.
    void progress(QString key, QString movie, int percent);
    void pendingCountChanged(int count);
    // The last file queued for a directory was dealt with: `published` torrents were made
    // and `failed` creations failed since the directory's queue was last empty.
    void roundEnded(QString key, int published, int failed);

private:
    struct QueuedFile
    {
        QString key;
        QString movie;
    };
    struct Tally
    {
        int published = 0;
        int failed = 0;
    };

    void threadFinished(TorrentCreatorThread *thread);
    void count(const QString &key, const Outcome &outcome);
    // The "PieceSize" setting in bytes; 0 (the library chooses) when it does not fit.
    int pieceSizeInBytes() const;

    const ApplicationSettings &settings;
    TargetPath targetPath;
    FinishHandler finished;
    QList<QueuedFile> queue;
    QHash<QString, Tally> tallies;
    QPointer<TorrentCreatorThread> creator;
    QStringList trackers;
    int announcedPending = 0;
    quint64 hashedTotal = 0;
};
