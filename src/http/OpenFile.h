#pragma once

#include "common/FileVersion.h"

#include <QByteArray>
#include <QString>

#include <memory>

// A regular file open for reading and the version it had when it was opened. The
// descriptor closes with the object, so that several readers can hold the same file and
// it stays open exactly as long as one of them reads it.
class OpenFile
{
public:
    // Opens the file the path (in the file system's encoding) names, below root when one is
    // given (see openBeneath), never through a symbolic link; null, with the system's text
    // in error and the cause in errno (EINVAL for no regular file), when it cannot be
    // opened that way or is no regular file (a directory, a pipe).
    static std::shared_ptr<const OpenFile> open(const QByteArray &encodedPath,
                                                const QByteArray &encodedRoot, QString &error);

    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    ~OpenFile();

    int handle() const { return descriptor; }
    const FileVersion &version() const { return opened; }

private:
    OpenFile(int descriptor, const FileVersion &version);

    const int descriptor;
    const FileVersion opened;
};
