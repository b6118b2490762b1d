#include "http/FileReader.h"

#include "http/OpenFileTable.h"
#include "http/PublishedMovie.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <unistd.h>

FileReader::~FileReader()
{
    close();
}

bool FileReader::open(const QString &fileName, OpenFileTable *openFiles)
{
    close();
    movie.reset();
    encodedRoot.clear();
    path = fileName;
    encodedPath = QFile::encodeName(fileName);
    table = openFiles;
    current = table == nullptr;
    return openAt(OpenFileTable::AsLastSeen);
}

bool FileReader::open(std::shared_ptr<const PublishedMovie> published, OpenFileTable *openFiles)
{
    close();
    movie = std::move(published);
    path = movie->path();
    encodedPath = movie->encodedPath();
    encodedRoot = movie->encodedRoot();
    table = openFiles;
    current = table == nullptr;
    return openAt(OpenFileTable::AsLastSeen);
}

bool FileReader::reopen()
{
    close();
    current = true;
    return openAt(OpenFileTable::AsItIsNow);
}

bool FileReader::openAt(OpenFileTable::Freshness freshness)
{
    int openError = 0;
    const auto openFile = [&](OpenFileTable::Freshness how) {
        file = table ? table->open(encodedPath, encodedRoot, how, error)
                     : OpenFile::open(encodedPath, encodedRoot, error);
        openError = file ? 0 : errno;
    };
    openFile(freshness);
    if (!movie)
        return file != nullptr;
    // A file the table kept from before the movie was hashed again is not the one hashed;
    // the path's file as it is now may be.
    if (file && !current && !movie->isHashedFile(file->version())) {
        current = true;
        openFile(OpenFileTable::AsItIsNow);
    }
    if (file && movie->isHashedFile(file->version()))
        return true;
    // Nothing at the path (a disk that is not mounted) serves nothing and is no change; a
    // link, another file or anything but a regular file in its place is.
    const bool missing = !file && (openError == ENOENT || openError == EACCES);
    if (file)
        error = QStringLiteral("Not the file that was hashed");
    file.reset();
    if (!missing)
        movie->reportChanged();
    return false;
}

void FileReader::close()
{
    file.reset();
}

const FileVersion &FileReader::version() const
{
    static const FileVersion none;
    return file ? file->version() : none;
}

qint64 FileReader::read(char *data, qint64 size, qint64 offset)
{
    if (!file)
        return -1;
    ssize_t got;
    // A read that a signal interrupted is repeated instead of being reported as an error.
    do {
        got = ::pread(file->handle(), data, size_t(size), off_t(offset));
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        setError();
    return qint64(got);
}

bool FileReader::isUnchanged()
{
    if (!file)
        return false;
    const FileVersion now = FileVersion::ofPath(encodedPath);
    const bool unchanged = now == file->version();
    current = current || unchanged;
    if (!unchanged && movie && now.isValid())
        movie->reportChanged();
    return unchanged;
}

void FileReader::setError()
{
    error = QString::fromLocal8Bit(std::strerror(errno));
}
