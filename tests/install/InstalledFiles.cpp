/*
 * Supplies the expected list of installed files, the list actually found below a directory, and a
 * small key file reader. Both lists are sorted and hold paths that start at /usr, so tests can
 * compare them directly, whichever directory the tree sits in.
 */
#include "InstalledFiles.h"

#include <QDirIterator>
#include <QFile>
#include <QTextStream>

namespace vexo::test {

// expectedInstalledFiles derives one PNG path from each size, so a change here changes the
// expected list too.
QList<int> installedIconSizes()
{
    return {16, 22, 24, 32, 48, 64, 128, 256};
}

QStringList expectedInstalledFiles()
{
    QStringList files{
        kInstalledBinary,
        QStringLiteral("/usr/lib/vexo-source-server/vexo-window.so"),
        QStringLiteral("/usr/share/vexo-source-server/vorlane_zh_CN.qm"),
        QStringLiteral("/usr/share/vexo-source-server/config.ini.default"),
        QStringLiteral("/usr/share/applications/vexo-source-server.desktop"),
        QStringLiteral("/usr/share/icons/hicolor/scalable/apps/vexo-source-server.svg"),
        QStringLiteral("/usr/lib/systemd/user/vexo-source-server.service"),
        QStringLiteral("/usr/share/doc/vexo-source-server/README.md"),
        QStringLiteral("/usr/share/doc/vexo-source-server/docs/main-window.png"),
        QStringLiteral("/usr/share/doc/vexo-source-server/docs/dashboard.png"),
    };
#ifdef VEXO_SHIPS_QT_CATALOGUE
    files.append(QStringLiteral("/usr/share/vexo-source-server/qt_zh_CN.qm"));
#endif
    // Both %1 markers take the same number: 48 gives 48x48.
    for (int size : installedIconSizes())
        files.append(
            QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/vexo-source-server.png").arg(size));
    files.sort();
    return files;
}

QStringList filesBelow(const QString &root)
{
    QStringList files;
    // Hidden and system entries are included so that stray ones show up in a comparison.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    // Cutting root's length turns "/tmp/x/usr/bin/a" into "/usr/bin/a" for root "/tmp/x". Root
    // must not end in a slash, or the leading one is lost.
    while (it.hasNext())
        files.append(it.next().mid(root.size()));
    // The iterator promises no order.
    files.sort();
    return files;
}

QMap<QString, QString> readKeyFileGroup(const QString &path, const QString &group)
{
    QMap<QString, QString> keys;
    QFile file(path);
    // An unreadable file gives an empty map, just as a missing group does.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    QTextStream in(&file);
    bool inGroup = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Any other group header ends the wanted group; a group that appears twice is merged.
            inGroup = line == QLatin1Char('[') + group + QLatin1Char(']');
            continue;
        }
        // Only the first equals sign splits, so "A=b=c" gives key "A" and value "b=c". A line with
        // an empty key is ignored.
        const int equals = line.indexOf(QLatin1Char('='));
        if (inGroup && equals > 0)
            keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return keys;
}

} // namespace vexo::test
