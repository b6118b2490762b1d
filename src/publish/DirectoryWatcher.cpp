/*
 * Turns inotify events on published directories into a changed signal per key. The constructor
 * sets up the descriptor, its notifier and two timers; watch() then ties kernel watches to keys,
 * and each event is traced back through its watch to the keys it concerns. Files being written
 * wait in a table until a close, a move or a quiet period completes them. Changed keys gather in a
 * set that a short timer empties. New subdirectories get no watch here, so the owner has to call
 * watch() again after each rescan.
 */
#include "publish/DirectoryWatcher.h"

#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcWatch, "vexo.watch", QtInfoMsg)

namespace {

// The last two flags are not events: IN_ONLYDIR makes adding a watch fail on anything but a
// directory, and IN_DONT_FOLLOW keeps a path that is itself a symbolic link from being resolved to
// its target.
constexpr quint32 kMask = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                          IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_ONLYDIR |
                          IN_DONT_FOLLOW;
// A burst (a season copied in, an rsync) becomes one rescan per directory.
constexpr int kCoalesceMs = 300;
// Settling is only noticed on these ticks, so a file completes somewhat later than the settle time
// itself.
constexpr int kSettleCheckMs = 1000;
// Files remembered as completed, for the order of publication; older ones are forgotten.
constexpr int kCompletedKept = 100000;

} // namespace

DirectoryWatcher::DirectoryWatcher(int settleSeconds, QObject *parent)
    : QObject(parent), settleMs(settleSeconds * 1000)
{
    fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Without a descriptor the notifier and timers stay null. Nothing reaches them then, because
    // no event arrives and watch() returns false before adding anything.
    if (fd < 0) {
        qCWarning(lcWatch) << "Published directories are not followed on the disk: inotify"
                           << "is not available (" << strerror(errno) << ")";
        return;
    }
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &DirectoryWatcher::readEvents);
    coalesce = new QTimer(this);
    coalesce->setSingleShot(true);
    coalesce->setInterval(kCoalesceMs);
    connect(coalesce, &QTimer::timeout, this, &DirectoryWatcher::emitChanged);
    settle = new QTimer(this);
    settle->setInterval(kSettleCheckMs);
    watchLimit = qMax(0, qEnvironmentVariableIntValue("VEXO_WATCH_LIMIT"));
    connect(settle, &QTimer::timeout, this, &DirectoryWatcher::checkSettled);
}

DirectoryWatcher::~DirectoryWatcher()
{
    if (fd >= 0)
        ::close(fd);
}

int DirectoryWatcher::addWatch(const QString &path, const QString &key)
{
    // A path already watched passes even at the limit, since adding it again creates no new watch.
    // Otherwise a rescan would lose directories it already had.
    const bool full = watchLimit > 0 && watches.size() >= watchLimit &&
                      std::none_of(watches.cbegin(), watches.cend(),
                                   [&](const Watch &watch) { return watch.path == path; });
    const int wd = full ? -1 : inotify_add_watch(fd, QFile::encodeName(path).constData(), kMask);
    // Lets the limit from the environment take the same branch below as the kernel's own.
    if (full)
        errno = ENOSPC;
    if (wd < 0) {
        if (errno == ENOSPC && !limitLogged) {
            limitLogged = true;
            qCWarning(lcWatch).noquote()
                << QStringLiteral("The inotify watch limit is reached at %1 directories: "
                                  "%2 and the directories beyond the limit are polled "
                                  "instead. Raise it with sysctl "
                                  "fs.inotify.max_user_watches=N.")
                       .arg(watches.size())
                       .arg(path);
        }
        return -1;
    }
    Watch &entry = watches[wd];
    // The same directory reached under a new name (moved within the published one).
    entry.path = path;
    // The kernel returns the same descriptor for the same directory, so when one published
    // directory lies within another, a single entry serves both keys.
    entry.keys.insert(key);
    return wd;
}

void DirectoryWatcher::dropWatch(int wd, const QString &key)
{
    const auto found = watches.find(wd);
    if (found == watches.end())
        return;
    // The kernel watch goes only with its last key. The IN_IGNORED event that follows the removal
    // finds no entry in handleEvent and is dropped there.
    found->keys.remove(key);
    if (found->keys.isEmpty()) {
        inotify_rm_watch(fd, wd);
        watches.erase(found);
    }
}

bool DirectoryWatcher::needsPolling(const QString &path)
{
    const QStringList forced =
        qEnvironmentVariable("VEXO_WATCH_POLL").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &dir : forced) {
        // The added slash limits the match to whole names: /mnt/a covers /mnt/a/x but not /mnt/ab.
        if (path == dir || path.startsWith(dir + QLatin1Char('/')))
            return true;
    }
    struct statfs info = {};
    if (statfs(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    // NFS, SMB, CIFS, SMB2, FUSE (virtiofs included), 9p: changes made on another host
    // never reach inotify.
    constexpr std::array<unsigned long, 6> blind{0x6969UL,     0x517BUL,     0xFF534D42UL,
                                                 0xFE534D42UL, 0x65735546UL, 0x01021997UL};
    // f_type is signed; the cast lets values such as 0xFF534D42 compare equal where long has 32
    // bits.
    return std::find(blind.cbegin(), blind.cend(), static_cast<unsigned long>(info.f_type)) !=
           blind.cend();
}

bool DirectoryWatcher::watch(const QString &key, const QString &root,
                             const QStringList &directories)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (fd < 0)
        return false;
    QSet<int> now;
    bool all = true;
    const int rootWd = addWatch(root, key);
    if (rootWd >= 0)
        now.insert(rootWd);
    all = all && rootWd >= 0;
    for (const QString &dir : directories) {
        const int wd = addWatch(dir, key);
        if (wd >= 0)
            now.insert(wd);
        all = all && wd >= 0;
    }
    // Old watches are dropped only after the new ones are added, so a directory in both sets is
    // followed without a gap.
    for (const int wd : watchesOfKey.value(key)) {
        if (!now.contains(wd))
            dropWatch(wd, key);
    }
    watchesOfKey.insert(key, now);
    return all;
}

void DirectoryWatcher::unwatch(const QString &key)
{
    Q_ASSERT(QThread::currentThread() == thread());
    for (const int wd : watchesOfKey.take(key))
        dropWatch(wd, key);
    // A file also tracked for another key stays in the table for that key.
    for (auto it = writing.begin(); it != writing.end();) {
        it->keys.remove(key);
        if (it->keys.isEmpty())
            it = writing.erase(it);
        else
            ++it;
    }
    changedKeys.remove(key);
}

QSet<QString> DirectoryWatcher::filesBeingWritten(const QString &key) const
{
    QSet<QString> files;
    for (auto it = writing.cbegin(); it != writing.cend(); ++it) {
        if (it->keys.contains(key))
            files.insert(it.key());
    }
    return files;
}

void DirectoryWatcher::readEvents()
{
    // Aligned for the event structures; a read returns whole events only.
    alignas(inotify_event) std::array<char, 64 * 1024> buffer;
    // Bounded: a directory written to without pause must not hold the event loop.
    for (int round = 0; round < 16; ++round) {
        // The descriptor is non-blocking, so an empty queue ends the loop with an error instead of
        // waiting. Events left after the last round keep it readable, and the notifier fires
        // again.
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got <= 0)
            return;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer.data() + at);
            const ssize_t size = ssize_t(sizeof(inotify_event)) + ssize_t(event->len);
            if (at + size > got)
                break;
            const QString name =
                event->len > 0 ? QFile::decodeName(QByteArray(event->name)) : QString();
            handleEvent(event->wd, event->mask, name);
            at += size;
        }
    }
}

void DirectoryWatcher::handleEvent(int wd, quint32 mask, const QString &name)
{
    // Lost events cannot be traced to a directory, so every key is marked.
    if (mask & IN_Q_OVERFLOW) {
        qCWarning(lcWatch) << "Too many changes on the disk at once: every published directory"
                           << "is compared with the disk again";
        for (auto it = watchesOfKey.cbegin(); it != watchesOfKey.cend(); ++it)
            markChanged(it.key());
        return;
    }
    const auto found = watches.find(wd);
    if (found == watches.end())
        return;
    // A copy, because erasing the entry below invalidates the iterator.
    const QSet<QString> keys = found->keys;
    if (mask & IN_IGNORED) {
        // The directory is gone, or no longer what was watched.
        watches.erase(found);
        for (const QString &key : keys)
            watchesOfKey[key].remove(wd);
        markChanged(keys);
        return;
    }
    // The entry stays for now: after a deletion the kernel also sends IN_IGNORED, which removes it
    // above.
    if (mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        markChanged(keys);
        return;
    }
    // Events without a name concern the watched directory itself; dot names are skipped because
    // the scan does not list them either.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        return;
    const QString path = found->path + QLatin1Char('/') + name;
    if (mask & IN_ISDIR) {
        // A new subdirectory is found and watched by the rescan; files written into it
        // before its watch was set are found by the same scan.
        if (mask & (IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ATTRIB))
            markChanged(keys);
        return;
    }
    if (mask & (IN_CREATE | IN_MODIFY)) {
        Writing &file = writing[path];
        file.keys = keys;
        // No real size equals -1, so the next check records the current size and restarts the
        // clock.
        file.size = -1;
        file.stable.start();
        if (!settle->isActive())
            settle->start();
        // Only a new file needs a rescan: one written in place is seen at its close.
        if (mask & IN_CREATE)
            markChanged(keys);
        return;
    }
    if (mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
        const bool wasWritten = writing.remove(path) > 0;
        // A file opened for writing and closed untouched changed nothing.
        if ((mask & IN_MOVED_TO) || wasWritten) {
            if (completed.size() >= kCompletedKept)
                completed.clear();
            // Ranks start at 1, leaving 0 for files not seen. Clearing the table does not reset
            // the counter, so later files still rank higher.
            completed.insert(path, ++lastRank);
            markChanged(keys);
        }
        return;
    }
    if (mask & (IN_DELETE | IN_MOVED_FROM)) {
        writing.remove(path);
        completed.remove(path);
        markChanged(keys);
        return;
    }
    if (mask & IN_ATTRIB)
        markChanged(keys);
}

void DirectoryWatcher::checkSettled()
{
    // A file whose writer is not seen closing it (a hard link made, a writer on another
    // host) counts as complete once it stays the same for the settle time.
    for (auto it = writing.begin(); it != writing.end();) {
        const QFileInfo info(it.key());
        if (!info.exists()) {
            it = writing.erase(it);
            continue;
        }
        const qint64 size = info.size();
        const qint64 modified = info.lastModified().toMSecsSinceEpoch();
        // With a settle time of 5 s and a last write at 0 s, the check at about 1 s notes the size
        // and restarts the clock, and the file completes at about 6 to 7 s.
        if (size != it->size || modified != it->modified) {
            it->size = size;
            it->modified = modified;
            it->stable.start();
        } else if (it->stable.hasExpired(settleMs)) {
            completed.insert(it.key(), ++lastRank);
            // The keys must be used before the entry is erased.
            markChanged(it->keys);
            it = writing.erase(it);
            continue;
        }
        ++it;
    }
    // The next create or modify event starts the timer again.
    if (writing.isEmpty())
        settle->stop();
}

void DirectoryWatcher::markChanged(const QSet<QString> &keys)
{
    for (const QString &key : keys)
        markChanged(key);
}

void DirectoryWatcher::markChanged(const QString &key)
{
    changedKeys.insert(key);
    // A running timer is not restarted, so steady changes cannot postpone the signal: changes at
    // 0, 100 and 250 ms give one emission at about 300 ms.
    if (!coalesce->isActive())
        coalesce->start();
}

void DirectoryWatcher::emitChanged()
{
    // The set is emptied before emitting, so a slot that calls unwatch() does not alter the set
    // being iterated, and keys marked meanwhile wait for the next round.
    const QSet<QString> keys = std::exchange(changedKeys, {});
    for (const QString &key : keys)
        emit changed(key);
}
