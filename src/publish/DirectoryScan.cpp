/*
 * Walks a directory tree in two passes. The first collects subdirectories through a queue,
 * comparing canonical paths so that links can neither cause loops nor lead outside the root; the
 * second lists the movie files of the root and of each directory collected. Both passes read
 * directories through one helper, which fixes the order.
 */
#include "publish/DirectoryScan.h"

#include "common/PathHelpers.h"

#include <QDebug>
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

// Case is folded on the file's side only, so the entries of movieExts must be lower case to match.
bool isMovieFile(const QString &path, const QStringList &movieExts)
{
    return movieExts.contains(suffixOf(fileNameOf(path)).toLower());
}

DirectoryScan scanDirectory(const QString &root, const QStringList &movieExts)
{
    DirectoryScan scan;
    const QString rootPath = QDir(root).absolutePath();
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    // The closing slash keeps a sibling out: with root /srv/a, /srv/ab/x does not start with
    // "/srv/a/".
    const QString inside =
        canonicalRoot.endsWith(QLatin1Char('/')) ? canonicalRoot : canonicalRoot + QLatin1Char('/');
    QSet<QString> visited{canonicalRoot};
    QQueue<QString> work;
    const auto enqueueSubdirectories = [&](const QString &dir) {
        for (const QFileInfo &entry : entries(dir, QDir::Dirs)) {
            const QString canonical = entry.canonicalFilePath();
            // The canonical path is empty for a dangling link or an entry that has just vanished.
            if (canonical.isEmpty() || visited.contains(canonical))
                continue;
            // A link that leads out of the published directory is not followed: the
            // operator published this directory, not whatever its links point to.
            if (!canonical.startsWith(inside)) {
                qInfo().noquote() << "Not following a link out of the published directory:"
                                  << entry.absoluteFilePath();
                continue;
            }
            // Marked when queued, not when read, so two links in one listing cannot queue the same
            // place twice.
            visited.insert(canonical);
            // Listed where it really lies, so that its files are found below the root
            // through no link.
            work.enqueue(QDir(rootPath).filePath(canonical.mid(inside.size())));
        }
    };

    enqueueSubdirectories(root);
    while (!work.isEmpty()) {
        const QString dir = work.dequeue();
        scan.directories << dir;
        enqueueSubdirectories(dir);
    }

    QStringList searched{rootPath};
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
