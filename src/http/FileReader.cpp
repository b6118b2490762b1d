#include "http/FileReader.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

FileReader::~FileReader()
{
    close();
}

bool FileReader::open(const QString &fileName)
{
    close();
    path = fileName;
    encodedPath = QFile::encodeName(fileName);
    do {
        // Non-blocking, so that a path that became a pipe cannot stall the server; reads of
        // regular files are not affected.
        handle = ::open(encodedPath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0) {
        setError();
        return false;
    }
    opened = FileVersion::ofHandle(handle);
    if (!opened.isValid()) {
        setError();
        close();
        return false;
    }
    if (!opened.isRegularFile()) {
        error = QStringLiteral("Not a regular file");
        close();
        return false;
    }
    return true;
}

void FileReader::close()
{
    if (handle >= 0)
        ::close(handle);
    handle = -1;
}

qint64 FileReader::read(char *data, qint64 size, qint64 offset)
{
    if (handle < 0)
        return -1;
    ssize_t got;
    do {
        got = ::pread(handle, data, size_t(size), off_t(offset));
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        setError();
    return qint64(got);
}

bool FileReader::isUnchanged() const
{
    return FileVersion::ofPath(encodedPath) == opened;
}

void FileReader::setError()
{
    error = QString::fromLocal8Bit(std::strerror(errno));
}
