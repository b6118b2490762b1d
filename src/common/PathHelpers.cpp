#include "common/PathHelpers.h"

#include <QDir>
#include <QFileInfo>

namespace {
int lastSeparator(const QString &native)
{
    return native.lastIndexOf(QDir::separator());
}
} // namespace

QString fileNameOf(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    const int at = lastSeparator(native);
    return at < 0 ? QString() : native.mid(at + 1);
}

QString dirOf(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    const int at = lastSeparator(native);
    return at < 0 ? QString() : native.left(at);
}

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
