/*
 * Reads a file at given offsets through a shared OpenFile, which comes from the table if there is
 * one and is opened directly otherwise. open() accepts the version the table saw last; reopen()
 * asks for the present one, using the path and table that open() stored.
 */
#include "http/FileReader.h"

#include "http/OpenFileTable.h"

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
    path = fileName;
    encodedPath = QFile::encodeName(fileName);
    table = openFiles;
    current = table == nullptr;
    file = table ? table->open(encodedPath, OpenFileTable::AsLastSeen, error)
                 : OpenFile::open(encodedPath, error);
    return file != nullptr;
}

bool FileReader::reopen()
{
    close();
    current = true;
    file = table ? table->open(encodedPath, OpenFileTable::AsItIsNow, error)
                 : OpenFile::open(encodedPath, error);
    return file != nullptr;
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
    const bool unchanged = file && FileVersion::ofPath(encodedPath) == file->version();
    // One match settles that the file was current when opened; a later change makes this call
    // return false but does not take that back.
    current = current || unchanged;
    return unchanged;
}

void FileReader::setError()
{
    error = QString::fromLocal8Bit(std::strerror(errno));
}
