/*
 * Matches vanished movies to the paths that renames gave them, then makes the torrent for the new
 * name from the earlier one. earlierPaths() finds the pairs; an object built for one earlier movie
 * then does the rest in write(), which either returns the new info-hash or leaves its reason in
 * refusal().
 */
#include "publish/RenamedMovie.h"

#include "publish/TorrentFiles.h"
#include "torrent/MetadataFiles.h"
#include "torrent/TorrentMaker.h"

#include <QFileInfo>
#include <QSet>

#include <utility>

RenamedMovie::RenamedMovie(QString earlierMovie, QString earlierTorrent,
                           const big_number &earlierHash, const FileVersion &hashed)
    : earlier(std::move(earlierMovie)), earlierTorrent(std::move(earlierTorrent)),
      earlierHash(earlierHash), hashed(hashed)
{
}

QHash<QString, QString> RenamedMovie::earlierPaths(const QList<PathRename> &renames,
                                                   const QStringList &gone,
                                                   const QStringList &present)
{
    const QSet<QString> now(present.cbegin(), present.cend());
    QHash<QString, QString> found;
    for (const QString &movie : gone) {
        QString path = movie;
        // Each rename applies to the result of those before it: with /m/a to /m/b, then /m/b/x.mkv
        // to /m/b/y.mkv, the gone /m/a/x.mkv ends as /m/b/y.mkv. The slash in the prefix test
        // keeps /m/ab out of a rename of /m/a.
        for (const PathRename &rename : renames) {
            if (path == rename.from)
                path = rename.to;
            else if (path.startsWith(rename.from + QLatin1Char('/')))
                path = rename.to + path.mid(rename.from.size());
        }
        // A movie renamed away and back is no rename, and when two gone movies end at one path the
        // first in `gone` keeps it.
        if (path != movie && now.contains(path) && !found.contains(path))
            found.insert(path, movie);
    }
    return found;
}

big_number RenamedMovie::refuse(const QString &reason)
{
    why = reason;
    return big_number();
}

big_number RenamedMovie::write(const QString &movie, const FileVersion &now, const QString &target,
                               const TorrentRecipe &recipe)
{
    // An unknown version on either side refuses just as a differing one does, before the earlier
    // torrent is read.
    if (!hashed.isValid() || !now.isValid() || now != hashed)
        return refuse(QStringLiteral("it is not the file that was hashed"));
    QByteArray before;
    if (!loadFile(earlierTorrent, before))
        return refuse(QStringLiteral("its torrent cannot be read"));
    const RemadeTorrent made =
        remakeTorrent(recipe, before, earlierHash, now.size(), QFileInfo(movie).fileName());
    switch (made.refusal) {
    case RemakeRefusal::None:
        break;
    case RemakeRefusal::Unreadable:
        return refuse(QStringLiteral("its torrent cannot be read"));
    case RemakeRefusal::NotTheEarlier:
        return refuse(QStringLiteral("its torrent is not the one it was published under"));
    }
    if (!writeTorrentFile(target, made.metainfo))
        return refuse(QStringLiteral("its new torrent cannot be written"));
    // Success leaves `why` as it was, so refusal() has a meaning only after an all-zero result.
    return made.infoHash;
}
