/*
 * Cuts paths and names at their last separator and brings paths into a form fit for comparing. The
 * file name and directory helpers share splitNative, so both see the same cut.
 */
#include "common/PathHelpers.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

PathSplit splitPath(const QString &path, QStringView separators)
{
    // The rightmost of all the separators wins: with "/" and ":", "a/b:c" is cut at index 3.
    qsizetype at = -1;
    for (const QChar separator : separators)
        at = std::max(at, path.lastIndexOf(separator));
    if (at < 0)
        return {QString(), path};
    // A name in the root keeps the root.
    return {path.left(at == 0 ? 1 : at), path.mid(at + 1)};
}

namespace {
PathSplit splitNative(const QString &path)
{
    const QChar native = QDir::separator();
    return splitPath(QDir::toNativeSeparators(path), QStringView(&native, 1));
}
} // namespace

QString fileNameOf(const QString &path)
{
    const PathSplit split = splitNative(path);
    // A null directory is how splitPath marks a missing separator.
    return split.dir.isNull() ? QString() : split.name;
}

QString dirOf(const QString &path)
{
    return splitNative(path).dir;
}

// "a.tar.gz" gives "gz", ".x" gives "x" and "a." gives an empty text.
QString suffixOf(const QString &name)
{
    const int at = name.lastIndexOf(QLatin1Char('.'));
    return at < 0 ? QString() : name.mid(at + 1);
}

QString canonicalDirectory(const QString &path)
{
    if (path.isEmpty())
        return QString();
    const QFileInfo info(path);
    return info.isDir() ? info.canonicalFilePath() : QString();
}

QString cleanAbsolutePath(const QString &path)
{
    if (path.isEmpty())
        return QString();
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}
