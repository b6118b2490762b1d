/*
 * Picks, creates and checks the directory of the command channel, and checks who is behind a
 * socket. The constructor only computes the path; prepare() touches the disk and has to succeed
 * before the directory is used. prepare() and checkSocket() each clear the error text first, so
 * error() speaks of the latest call.
 */
#include "core/ChannelDirectory.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kOthersBits = S_IRWXG | S_IRWXO;

// Reads errno as it stands, so it must run before another call can change it.
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The mask drops the file type bits: a directory's 040755 prints as "0755", and with the sticky
// bit 01777 prints as "01777".
QString octal(mode_t mode)
{
    return QStringLiteral("0%1").arg(mode & 07777, 3, 8, QLatin1Char('0'));
}

// XDG_RUNTIME_DIR is trusted only when it is this user's: su and runuser keep the
// caller's, which is not ours to write into.
QString runtimeDirectory()
{
    // A variable that is unset, or that names something other than this user's directory, gives a
    // null string, which sends the constructor to the temporary directory.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat st = {};
    if (!runtime.isEmpty() && ::stat(runtime.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid())
        return QFile::decodeName(runtime);
    return QString();
}

} // namespace

ChannelDirectory::ChannelDirectory(const QString &id)
{
    const QString runtime = runtimeDirectory();
    // The uid in the fallback name keeps users of one temporary directory from colliding on the
    // same id.
    dirPath = runtime.isEmpty()
                  ? QStringLiteral("%1/%2-%3").arg(QDir::tempPath(), id).arg(::geteuid())
                  : runtime + QLatin1Char('/') + id;
}

bool ChannelDirectory::prepare()
{
    errorText.clear();
    const QByteArray name = QFile::encodeName(dirPath);
    // mkdir never follows a link and fails on anything already there: what it makes is ours.
    if (::mkdir(name.constData(), S_IRWXU) != 0 && errno != EEXIST) {
        errorText = QStringLiteral("Cannot create the command channel directory %1: %2")
                        .arg(dirPath, errnoText());
        return false;
    }
    // lstat() describes the entry itself, so a link to a directory fails the S_ISDIR test below.
    // The checks run on a directory just made as well as on one found.
    struct stat st = {};
    if (::lstat(name.constData(), &st) != 0) {
        errorText = QStringLiteral("Cannot read the command channel directory %1: %2")
                        .arg(dirPath, errnoText());
        return false;
    }
    const QString advice = QStringLiteral(": remove it, or set XDG_RUNTIME_DIR to a directory of "
                                          "your own");
    if (!S_ISDIR(st.st_mode)) {
        errorText = QStringLiteral("The command channel directory %1 is not a directory (a link "
                                   "or a file)%2")
                        .arg(dirPath, advice);
        return false;
    }
    // Ownership is settled before the mode, because an owner can change the mode at any time.
    if (st.st_uid != ::geteuid()) {
        errorText = QStringLiteral("The command channel directory %1 belongs to another user "
                                   "(uid %2), who could read and answer your commands%3")
                        .arg(dirPath)
                        .arg(st.st_uid)
                        .arg(advice);
        return false;
    }
    // Any single bit refuses the directory: 0750 leaves 050 after the mask, while 0700 leaves 0.
    if (st.st_mode & kOthersBits) {
        errorText =
            QStringLiteral("The command channel directory %1 is open to other users "
                           "(mode %2): make it 0700 or remove it, or set XDG_RUNTIME_DIR to "
                           "a directory of your own")
                .arg(dirPath, octal(st.st_mode));
        return false;
    }
    return true;
}

bool ChannelDirectory::checkSocket(const QString &socketPath)
{
    errorText.clear();
    struct stat st = {};
    if (::lstat(QFile::encodeName(socketPath).constData(), &st) != 0)
        return true; // nobody listens; connecting simply fails
    if (st.st_uid != ::geteuid()) {
        errorText = QStringLiteral("The command channel socket %1 belongs to another user (uid "
                                   "%2); not talking to it")
                        .arg(socketPath)
                        .arg(st.st_uid);
        return false;
    }
    // On Linux, connecting to a socket file takes write permission, so only the write bits count:
    // 0755 passes and 0775 is refused.
    if (S_ISSOCK(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH))) {
        errorText = QStringLiteral("The command channel socket %1 is open to other users (mode "
                                   "%2); not talking to it")
                        .arg(socketPath, octal(st.st_mode));
        return false;
    }
    return true;
}

// The kernel records these credentials when the connection is made, so they do not depend on
// anything the peer sends. Failure is nullopt rather than 0, since 0 is root's uid.
std::optional<uid_t> ChannelDirectory::peerUid(qintptr descriptor)
{
    struct ucred credentials = {};
    socklen_t length = sizeof credentials;
    if (descriptor < 0 ||
        ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}
