/*
 * Walks a directory tree breadth first through a queue, then lists the movie files of the root and
 * of each directory found, in that order. A set of canonical paths keeps link cycles from running
 * forever.
 */
#include "publish/DirectoryScan.h"

#include "common/PathHelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QQueue>
#include <QSet>

namespace {

constexpr QDir::SortFlags kOrder = QDir::Name | QDir::IgnoreCase;

QFileInfoList entries(const QString &dir, QDir::Filters filters)
{
    return QDir(dir).entryInfoList({QStringLiteral("*")}, filters | QDir::NoDotAndDotDot, kOrder);
}

} // namespace

bool isMovieFile(const QString &path, const QStringList &movieExts)
{
    // Only the suffix is lower-cased, so an extension listed as "MKV" would never match.
    return movieExts.contains(suffixOf(fileNameOf(path)).toLower());
}

DirectoryScan scanDirectory(const QString &root, const QStringList &movieExts)
{
    DirectoryScan scan;
    // Seeded with the root, so that a link leading back to it is not listed.
    QSet<QString> visited{QFileInfo(root).canonicalFilePath()};
    QQueue<QString> work;
    const auto enqueueSubdirectories = [&](const QString &dir) {
        for (const QFileInfo &entry : entries(dir, QDir::Dirs)) {
            const QString canonical = entry.canonicalFilePath();
            // The canonical path is empty for a dangling link.
            if (canonical.isEmpty() || visited.contains(canonical))
                continue;
            // Marked when queued, so that two links to one place cannot both enter the queue.
            visited.insert(canonical);
            work.enqueue(entry.absoluteFilePath());
        }
    };

    enqueueSubdirectories(root);
    while (!work.isEmpty()) {
        const QString dir = work.dequeue();
        scan.directories << dir;
        enqueueSubdirectories(dir);
    }

    QStringList searched{QDir(root).absolutePath()};
    searched << scan.directories;
    for (const QString &dir : std::as_const(searched)) {
        for (const QFileInfo &entry : entries(dir, QDir::Files | QDir::NoSymLinks)) {
            const QString path = entry.absoluteFilePath();
            if (isMovieFile(path, movieExts))
                scan.movieFiles << path;
        }
    }
    return scan;
}
