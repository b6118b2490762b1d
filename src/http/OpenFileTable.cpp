/*
 * Shares open files between requests through two collections: weak references by path, which find
 * a file as long as anyone holds it, and a short list of strong ones, which keeps recently used
 * files open between requests. Each successful open renews the file's place in that list, and a
 * timer empties the list again once requests stop.
 */
#include "http/OpenFileTable.h"

#include <algorithm>

OpenFileTable::OpenFileTable(boost::asio::io_context &ioContext) : releaseTimer(ioContext) {}

OpenFileTable::~OpenFileTable() = default;

std::shared_ptr<const OpenFile> OpenFileTable::open(const QByteArray &encodedPath,
                                                    const QByteArray &encodedRoot,
                                                    Freshness freshness, QString &error)
{
    const auto found = files.constFind(encodedPath);
    if (found != files.constEnd()) {
        std::shared_ptr<const OpenFile> file = found->lock();
        if (file) {
            if (freshness == AsLastSeen || FileVersion::ofPath(encodedPath) == file->version()) {
                keep(file);
                return file;
            }
            // Drops only the table's own hold; responses still reading the old version keep it
            // open, and the insert below replaces its entry.
            release(file.get());
        }
    }
    std::shared_ptr<const OpenFile> file = OpenFile::open(encodedPath, encodedRoot, error);
    if (!file) {
        // Removing the entry may change errno, which still holds the cause of the failed open for
        // the caller.
        const int cause = errno;
        files.remove(encodedPath);
        errno = cause;
        return nullptr;
    }
    files.insert(encodedPath, file);
    if (files.size() >= sweepAt)
        forgetClosed();
    keep(file);
    return file;
}

void OpenFileTable::keep(const std::shared_ptr<const OpenFile> &file)
{
    const Clock::time_point now = Clock::now();
    const auto held = std::find_if(kept.begin(), kept.end(),
                                   [&file](const Kept &entry) { return entry.file == file; });
    if (held != kept.end()) {
        held->lastUse = now;
    } else {
        // A ninth file pushes out the one unused for longest, which can still be found by path
        // while a response reads it.
        if (kept.size() >= keptFiles) {
            kept.erase(std::min_element(kept.begin(), kept.end(), [](const Kept &a, const Kept &b) {
                return a.lastUse < b.lastUse;
            }));
        }
        kept.push_back({file, now});
    }
    // One wait covers every request until it expires, not one per request.
    if (!releasePending)
        scheduleRelease();
}

void OpenFileTable::release(const OpenFile *file)
{
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [file](const Kept &entry) { return entry.file.get() == file; }),
               kept.end());
}

void OpenFileTable::releaseUnused()
{
    const Clock::time_point now = Clock::now();
    // A file used at 0 s and 0.9 s is only 0.1 s idle when the wait ends at 1 s, so it stays until
    // the next one ends at 2 s.
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [now](const Kept &entry) { return now - entry.lastUse >= keepOpen; }),
               kept.end());
    if (!kept.empty())
        scheduleRelease();
}

void OpenFileTable::scheduleRelease()
{
    releasePending = true;
    releaseTimer.expires_after(keepOpen);
    // The weak pointer lets the table be destroyed while a wait is pending; the handler then finds
    // nothing to lock and returns.
    releaseTimer.async_wait([table = weak_from_this()](const boost::system::error_code &ec) {
        const std::shared_ptr<OpenFileTable> self = table.lock();
        if (!self)
            return;
        self->releasePending = false;
        if (!ec)
            self->releaseUnused();
    });
}

// With 40 files still open after a sweep the next comes at 80 entries, with 10 at the minimum of
// 64.
void OpenFileTable::forgetClosed()
{
    for (auto entry = files.begin(); entry != files.end();) {
        if (entry->expired())
            entry = files.erase(entry);
        else
            ++entry;
    }
    // Sweeping again only after the table has doubled keeps the cost per open constant.
    sweepAt = qMax(qsizetype(64), 2 * files.size());
}
