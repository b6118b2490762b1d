/*
 * Opens files beneath a root by walking down one directory descriptor at a time. The path is first
 * checked as text, then each directory is opened relative to the previous one, and the last name
 * is opened with the caller's flags. The version is read from the resulting descriptor rather than
 * from the path, so it describes the very file that was opened.
 */
#include "common/ConfinedOpen.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

int openRetrying(int directory, const char *path, int flags)
{
    int handle;
    do {
        handle = ::openat(directory, path, flags | O_CLOEXEC);
    } while (handle < 0 && errno == EINTR);
    return handle;
}

// A close() may overwrite errno, from which the caller learns why the open failed.
void closeKeepingErrno(int handle)
{
    const int saved = errno;
    ::close(handle);
    errno = saved;
}

} // namespace

int openBeneath(const QByteArray &encodedRoot, const QByteArray &encodedPath, int flags)
{
    flags |= O_NOFOLLOW;
    if (encodedRoot.isEmpty())
        return openRetrying(AT_FDCWD, encodedPath.constData(), flags);

    QByteArray root = encodedRoot;
    while (root.size() > 1 && root.endsWith('/'))
        root.chop(1);
    // The added slash keeps siblings out: root "/a/b" gives the prefix "/a/b/", which "/a/bc/f"
    // does not start with.
    const QByteArray prefix = root == "/" ? root : root + '/';
    if (!encodedPath.startsWith(prefix) || encodedPath.size() == prefix.size()) {
        errno = EXDEV;
        return -1;
    }
    const QList<QByteArray> names = encodedPath.mid(prefix.size()).split('/');
    for (const QByteArray &name : names) {
        if (name.isEmpty() || name == "." || name == "..") {
            errno = EXDEV;
            return -1;
        }
    }

    int directory = openRetrying(AT_FDCWD, root.constData(), O_PATH | O_DIRECTORY);
    for (qsizetype i = 0; directory >= 0 && i + 1 < names.size(); ++i) {
        const int next =
            openRetrying(directory, names.at(i).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
        closeKeepingErrno(directory);
        directory = next;
    }
    if (directory < 0)
        return -1;
    const int handle = openRetrying(directory, names.last().constData(), flags);
    closeKeepingErrno(directory);
    return handle;
}

FileVersion versionBeneath(const QString &root, const QString &path)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO.
    const int handle =
        openBeneath(QFile::encodeName(root), QFile::encodeName(path), O_RDONLY | O_NONBLOCK);
    if (handle < 0)
        return FileVersion();
    const FileVersion version = FileVersion::ofHandle(handle);
    ::close(handle);
    return version.isRegularFile() ? version : FileVersion();
}
