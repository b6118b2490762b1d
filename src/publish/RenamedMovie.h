#pragma once

#include "common/BigNumber.h"
#include "common/FileVersion.h"
#include "publish/DirectoryWatcher.h"

#include <QHash>
#include <QString>
#include <QStringList>

struct TorrentRecipe;

// A published movie renamed or moved within its directory: the same bytes under another
// name. Its torrent is made again from the piece hashes of the torrent it was published
// under, without reading the file; only the name in the info dictionary changes, and with it
// the info-hash. It is made so only when the file is the very one that was hashed (device,
// inode, size and modification time as they were then), and as a fresh creation of it would
// be made: the earlier piece size, the trackers, web seeds and comment of now.
class RenamedMovie
{
public:
    // The earlier movie: its path, the .torrent file and info-hash it is published under,
    // and the version of the file whose bytes were hashed (invalid when not known).
    RenamedMovie(QString earlierMovie, QString earlierTorrent, const big_number &earlierHash,
                 const FileVersion &hashed);

    // Where the movies of `present` came from by `renames` (in the order they happened; a
    // directory moved takes its files along): new path -> earlier path, for earlier paths
    // among `gone` only.
    static QHash<QString, QString> earlierPaths(const QList<PathRename> &renames,
                                                const QStringList &gone,
                                                const QStringList &present);

    // Writes the torrent of the movie now at `movie`, whose version is `now`, to `target`,
    // with what `recipe` adds besides files and pieces (publishRecipe()). The info-hash of
    // the new torrent; the all-zero hash when the movie has to be hashed (refusal() says why,
    // for the operator).
    big_number write(const QString &movie, const FileVersion &now, const QString &target,
                     const TorrentRecipe &recipe);
    QString refusal() const { return why; }

    const QString &earlierMovie() const { return earlier; }

private:
    big_number refuse(const QString &reason);

    QString earlier;
    QString earlierTorrent;
    big_number earlierHash;
    FileVersion hashed;
    QString why;
};
