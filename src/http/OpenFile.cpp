#include "http/OpenFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

std::shared_ptr<const OpenFile> OpenFile::open(const QByteArray &encodedPath, QString &error)
{
    int handle;
    do {
        // Non-blocking, so that a path that became a pipe cannot stall the server; reads of
        // regular files are not affected.
        handle = ::open(encodedPath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0) {
        error = systemError();
        return nullptr;
    }
    const FileVersion version = FileVersion::ofHandle(handle);
    if (!version.isValid() || !version.isRegularFile()) {
        error = version.isValid() ? QStringLiteral("Not a regular file") : systemError();
        ::close(handle);
        return nullptr;
    }
    return std::shared_ptr<const OpenFile>(new OpenFile(handle, version));
}

OpenFile::OpenFile(int descriptor, const FileVersion &version)
    : descriptor(descriptor), opened(version)
{
}

OpenFile::~OpenFile()
{
    ::close(descriptor);
}
