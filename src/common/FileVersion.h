#pragma once

#include <QByteArray>
#include <QtGlobal>

class QDataStream;
struct stat;

// Which file a path names and how it looked: device, inode, size and modification time.
// Two versions differ when the file was replaced, deleted, truncated, grown or written to,
// which lets a reader notice that the bytes it is sending no longer belong together, and
// lets the server tell the file that was hashed from anything put in its place since.
class FileVersion
{
public:
    // The version of the open file behind a descriptor; invalid when it cannot be read.
    static FileVersion ofHandle(int handle);
    // The version of whatever the path (in the file system's encoding) names now; invalid
    // when it names nothing.
    static FileVersion ofPath(const QByteArray &encodedPath);

    bool isValid() const { return valid; }
    bool isRegularFile() const { return regular; }
    qint64 size() const { return fileSize; }

    // Whether both have the same size and modification time, wherever they are: a file
    // copied with its time, or found again on a disk mounted anew.
    bool hasSizeAndTimeOf(const FileVersion &other) const;

    bool operator==(const FileVersion &other) const;
    bool operator!=(const FileVersion &other) const { return !(*this == other); }

    friend QDataStream &operator<<(QDataStream &out, const FileVersion &version);
    friend QDataStream &operator>>(QDataStream &in, FileVersion &version);

private:
    static FileVersion fromStat(const struct stat &info);

    bool valid = false;
    bool regular = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 fileSize = 0;
    qint64 modifiedSeconds = 0;
    qint64 modifiedNanoseconds = 0;
};
