#include "http/OpenFile.h"

#include "common/ConfinedOpen.h"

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

std::shared_ptr<const OpenFile> OpenFile::open(const QByteArray &encodedPath,
                                               const QByteArray &encodedRoot, QString &error)
{
    // Non-blocking, so that a path that became a pipe cannot stall the server; reads of
    // regular files are not affected.
    const int handle = openBeneath(encodedRoot, encodedPath, O_RDONLY | O_NONBLOCK);
    if (handle < 0) {
        // errno stays for the caller: it tells a missing file from one that is refused.
        const int cause = errno;
        error = systemError();
        errno = cause;
        return nullptr;
    }
    const FileVersion version = FileVersion::ofHandle(handle);
    if (!version.isValid() || !version.isRegularFile()) {
        error = version.isValid() ? QStringLiteral("Not a regular file") : systemError();
        ::close(handle);
        // Something is there, only not a file to serve.
        errno = EINVAL;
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
