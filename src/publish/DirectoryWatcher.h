#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QSocketNotifier;
class QTimer;

Q_DECLARE_LOGGING_CATEGORY(lcWatch)

// A file or directory moved from one path to another, both absolute.
struct PathRename
{
    QString from;
    QString to;
};

// Follows published directories on the disk through inotify, one watch per directory, and
// says which published directory (by its key) needs a rescan. Bursts of changes are
// coalesced into one rescan each. Files are followed while they are written: a file that
// was created or written to counts as complete once its writer closes it, once it is moved
// in whole, or once its size and modification time have stayed the same for the settle
// time; until then filesBeingWritten() lists it, so that nothing half-written is hashed.
// A file or directory moved within a published directory (its old and new names both seen)
// is remembered as a rename, so that its movies need not be hashed again.
//
// Runs on the thread that owns it: the kernel's events arrive through the event loop and
// cost nothing while nothing changes.
class DirectoryWatcher : public QObject
{
    Q_OBJECT
public:
    explicit DirectoryWatcher(int settleSeconds, QObject *parent = nullptr);
    ~DirectoryWatcher() override;
    DirectoryWatcher(const DirectoryWatcher &) = delete;
    DirectoryWatcher &operator=(const DirectoryWatcher &) = delete;

    // Whether the kernel gave an inotify instance.
    bool isActive() const { return fd >= 0; }

    // Whether changes below `path` may happen where inotify cannot see them: a network or
    // FUSE file system (by statfs), or a directory named in VEXO_WATCH_POLL (paths
    // separated by ":"), for tests and for file systems statfs does not tell.
    static bool needsPolling(const QString &path);

    // Watches root and `directories` (its subdirectories, absolute) for the published
    // directory `key`, and no other directory for it: the watches follow each scan. False
    // when some of them got no watch because the watch limit is reached (a directory gone
    // from the disk meanwhile needs none).
    bool watch(const QString &key, const QString &root, const QStringList &directories);
    void unwatch(const QString &key);

    // Files below the key's directory that are being written.
    QSet<QString> filesBeingWritten(const QString &key) const;
    // Rank of the moment a file became complete (higher is later); 0 when not seen.
    quint64 completionRank(const QString &path) const { return completed.value(path); }

    // The moves seen within the key's directory since the last call, in the order they
    // happened; forgotten once taken.
    QList<PathRename> takeRenames(const QString &key) { return renames.take(key); }

    // How many directories are watched now.
    int watchCount() const { return int(watches.size()); }

signals:
    // The published directory `key` changed on the disk: a rescan brings it in step.
    void changed(QString key);
    // A file below the key's directory began to be written: filesBeingWritten grew.
    void writingStarted(QString key);

private:
    struct Watch
    {
        QString path;
        QSet<QString> keys;
    };
    struct Writing
    {
        QSet<QString> keys;
        qint64 size = -1;
        qint64 modified = -1;
        QElapsedTimer stable;
    };

    struct MovedAway
    {
        QString path;
        QSet<QString> keys;
    };

    void readEvents();
    void handleEvent(int wd, quint32 mask, quint32 cookie, const QString &name);
    // Pairs the two halves of a move by the kernel's cookie.
    void noteMove(quint32 mask, quint32 cookie, const QString &path, const QSet<QString> &keys);
    void markChanged(const QSet<QString> &keys);
    void markChanged(const QString &key);
    void emitChanged();
    void checkSettled();
    // The new watch; -1 when it got none, `limited` set when the watch limit was the cause.
    int addWatch(const QString &path, const QString &key, bool &limited);
    void dropWatch(int wd, const QString &key);

    int fd = -1;
    int settleMs;
    QSocketNotifier *notifier = nullptr;
    QTimer *coalesce = nullptr;
    QTimer *settle = nullptr;
    QHash<int, Watch> watches;
    QHash<QString, QSet<int>> watchesOfKey;
    QHash<QString, Writing> writing;
    QHash<QString, quint64> completed;
    quint64 lastRank = 0;
    QSet<QString> changedKeys;
    // The first halves of moves whose second half has not been read yet, by cookie.
    QHash<quint32, MovedAway> movedAway;
    QHash<QString, QList<PathRename>> renames;
    bool limitLogged = false;
    // At most this many watches (VEXO_WATCH_LIMIT, for tests); 0 for the kernel's limit.
    int watchLimit = 0;
};
