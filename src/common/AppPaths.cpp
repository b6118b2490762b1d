/*
 * Works out where the program keeps its own files and where it finds the shipped ones. Only the
 * override is remembered; the other sources are looked up again on each call, so a changed
 * override or environment shows at once. shippedFileDirs() builds on both directory lookups, and
 * applicationDir() itself asks installedDataDir() whether this is an installed copy.
 */
#include "common/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

QString &overrideDir()
{
    static QString dir;
    return dir;
}

// dir, made when missing: its parents as the user's mask makes them, dir itself 0700.
bool makePrivateDir(const QString &dir, QString *error)
{
    // An existing directory returns before the chmod, so its mode is kept.
    if (QFileInfo(dir).isDir())
        return true;
    const QString parent = QFileInfo(dir).absolutePath();
    const QByteArray native = QFile::encodeName(dir);
    // chmod too: the mask could have taken bits of the owner's own.
    if (QDir().mkpath(parent) && ::mkdir(native.constData(), 0700) == 0 &&
        ::chmod(native.constData(), 0700) == 0)
        return true;
    if (errno == EEXIST && QFileInfo(dir).isDir())
        return true; // made by another copy meanwhile
    if (error)
        *error = QStringLiteral("Cannot create %1: %2")
                     .arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

} // namespace

void setApplicationDirOverride(const QString &dir)
{
    // A relative path is resolved now, against the current directory: "data" given in /srv becomes
    // "/srv/data". Empty is tested first because QDir would take it as the current directory.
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
    // This location contains the application name, so setApplicationName() must run before the
    // first call that gets this far.
    QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (data.isEmpty())
        data = QDir::homePath() + QLatin1String("/.local/share/vexo-source-server");
    // A failure is not reported here and the path is returned regardless; makeApplicationDir()
    // gives the reason.
    makePrivateDir(data, nullptr);
    return data;
}

bool makeApplicationDir(QString *error)
{
    return makePrivateDir(applicationDir(), error);
}

QString installedDataDir()
{
    const QString exeDir = QCoreApplication::applicationDirPath();
    if (exeDir.isEmpty())
        return {};
    // cleanPath() folds the ".." parts, so "/usr/bin/../share/x" is tested and returned as
    // "/usr/share/x".
    const QString dataDir = QDir::cleanPath(exeDir + QLatin1String("/" VEXO_BIN_TO_DATA_DIR));
    return QFileInfo(dataDir).isDir() ? dataDir : QString();
}

QStringList shippedFileDirs()
{
    QStringList dirs{applicationDir()};
    const QString installed = installedDataDir();
    // Keeps a directory from being searched twice when both lookups give the same path.
    if (!installed.isEmpty() && installed != dirs.constFirst())
        dirs.append(installed);
    return dirs;
}

bool loopbackOnly()
{
    return qgetenv("VEXO_NETWORK") == "loopback";
}
