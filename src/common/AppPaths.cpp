/*
 * Works out which directories the program uses, from the override, the environment and the
 * location of the executable. The results are computed anew at each call; only the override is
 * remembered, so it has to be set before the first lookup for callers to agree on one directory.
 */
#include "common/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
QString &overrideDir()
{
    static QString dir;
    return dir;
}
} // namespace

void setApplicationDirOverride(const QString &dir)
{
    // Made absolute now, so a later change of the working directory does not move it.
    overrideDir() = dir.isEmpty() ? QString() : QDir(dir).absolutePath();
}

QString applicationDir()
{
    if (!overrideDir().isEmpty())
        return overrideDir();
    const QString fromEnv = qEnvironmentVariable("VEXO_HOME");
    if (!fromEnv.isEmpty())
        return QDir(fromEnv).absolutePath();
    const QString exeDir = QCoreApplication::applicationDirPath();
    if (!exeDir.isEmpty() && QFileInfo(exeDir).isWritable() && installedDataDir().isEmpty())
        return exeDir;
    // This location contains the application name, so the name must be set before the call.
    QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (data.isEmpty())
        data = QDir::homePath() + QLatin1String("/.local/share/vexo-source-server");
    QDir().mkpath(data);
    return data;
}

QString installedDataDir()
{
    const QString exeDir = QCoreApplication::applicationDirPath();
    if (exeDir.isEmpty())
        return {};
    const QString dataDir = QDir::cleanPath(exeDir + QLatin1String("/" VEXO_BIN_TO_DATA_DIR));
    return QFileInfo(dataDir).isDir() ? dataDir : QString();
}

QStringList shippedFileDirs()
{
    QStringList dirs{applicationDir()};
    const QString installed = installedDataDir();
    // Avoids searching the same directory twice when both lookups give one path.
    if (!installed.isEmpty() && installed != dirs.constFirst())
        dirs.append(installed);
    return dirs;
}

bool loopbackOnly()
{
    return qgetenv("VEXO_NETWORK") == "loopback";
}
