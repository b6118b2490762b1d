/*
 * Builds the paths of published torrents below the application directory, from a hash of the
 * publication key and the movie's name or relative path. The flat and the nested scheme share that
 * key hash, and the info-hash lookup reads the flat one.
 */
#include "publish/TorrentFiles.h"

#include "common/AppPaths.h"
#include "common/PathHelpers.h"
#include "common/Qt4Hash.h"

#include <QDir>

QString torrentsDir()
{
    return QStringLiteral("%1/%2").arg(applicationDir(), QStringLiteral("torrents"));
}

QString torrentFilePath(const QString &key, const QString &movie)
{
    // One arg() call fills all four places in a single pass, so a "%1" in a movie name stays
    // literal.
    return QStringLiteral("%1/%2%3.%4")
        .arg(torrentsDir(), QString::number(qt4Hash(key)), fileNameOf(movie),
             QStringLiteral("torrent"));
}

QString nestedTorrentFilePath(const QString &key, const QString &rootPath, const QString &movie)
{
    const QString root = QDir::fromNativeSeparators(rootPath);
    QString relative = QDir::fromNativeSeparators(movie).mid(root.size() + 1);
    // A path that does not lie plainly below the root (possible only in a damaged state
    // file) must not lead out of the torrents directory.
    const QStringList parts = relative.split(QLatin1Char('/'));
    const bool plain = QDir::fromNativeSeparators(movie).startsWith(root + QLatin1Char('/')) &&
                       !parts.contains(QString()) && !parts.contains(QStringLiteral(".")) &&
                       !parts.contains(QStringLiteral(".."));
    // The hash of the full movie path becomes the directory, which keeps movies of the same file
    // name apart.
    if (!plain)
        relative = QString::number(qt4Hash(movie)) + QLatin1Char('/') + fileNameOf(movie);
    return QStringLiteral("%1/%2/%3.torrent")
        .arg(torrentsDir(), QString::number(qt4Hash(key)), relative);
}

big_number infoHashOf(const QString &key, const QString &movie)
{
    return infoHashOfTorrentFile(torrentFilePath(key, movie));
}
