#pragma once

#include "common/FileVersion.h"
#include "http/OpenFile.h"
#include "http/OpenFileTable.h"

#include <QString>

#include <memory>

class PublishedMovie;

// A read-only file read at explicit offsets, straight from the system into the caller's
// buffer: one system call per read and none for seeking, which matters when every request
// of a streaming client opens the movie anew. It remembers the version of the file it
// opened, so a reader can tell whether the path still names the same, unchanged bytes.
class FileReader
{
public:
    FileReader() = default;
    FileReader(const FileReader &) = delete;
    FileReader &operator=(const FileReader &) = delete;
    ~FileReader();

    // Opens a regular file for reading; anything else (a directory, a pipe, a symbolic
    // link) fails. With a table, the file is shared with the other readers of the same
    // unchanged file, and may be the version the table saw last (see wasCurrent).
    bool open(const QString &path, OpenFileTable *table = nullptr);
    // Opens a published movie: below its published directory, and only when the file found
    // is the one that was hashed; anything else there is reported to the movie.
    bool open(std::shared_ptr<const PublishedMovie> movie, OpenFileTable *table = nullptr);
    // Opens the path again as it is now, through the table given to open.
    bool reopen();
    // Whether the file was the path's current version when it was opened: false when it
    // came from a table as last seen, until isUnchanged confirms it.
    bool wasCurrent() const { return current; }
    bool isOpen() const { return file != nullptr; }
    // The open file's descriptor, -1 when none is open.
    int handle() const { return file ? file->handle() : -1; }
    void close();

    QString fileName() const { return path; }
    // The system's text for the last failure.
    QString errorString() const { return error; }
    // Device, inode, size and time of the file when it was opened.
    const FileVersion &version() const;

    // Reads up to size bytes at offset; returns the bytes read, 0 at the end of the file,
    // -1 on error.
    qint64 read(char *data, qint64 size, qint64 offset);

    // Whether the path still names the opened file, with the same size and modification
    // time: false once it was replaced, deleted, truncated or written to. A published movie
    // hears of any other file found at its path.
    bool isUnchanged();

private:
    void setError();
    // The file at the path through the table, or opened directly without one.
    bool openAt(OpenFileTable::Freshness freshness);

    std::shared_ptr<const PublishedMovie> movie;
    QByteArray encodedRoot;
    std::shared_ptr<const OpenFile> file;
    OpenFileTable *table = nullptr;
    bool current = false;
    QString path;
    QByteArray encodedPath;
    QString error;
};
