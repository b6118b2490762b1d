#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace vexo::test {

// The installed program's path, as the menu entry and the user service name it.
inline const QString kInstalledBinary = QStringLiteral("/usr/bin/vexo-source-server");

// The sizes of the program icon in the icon theme.
QList<int> installedIconSizes();

// Every file an installation with the prefix /usr holds, as absolute paths, sorted.
QStringList expectedInstalledFiles();

// The regular files below root, as absolute paths inside root ("/usr/..."), sorted.
QStringList filesBelow(const QString &root);

// The keys of one group of a freedesktop key file (.desktop entries, systemd units). A key
// given twice keeps its last value; comments and blank lines are skipped.
QMap<QString, QString> readKeyFileGroup(const QString &path, const QString &group);

} // namespace vexo::test
