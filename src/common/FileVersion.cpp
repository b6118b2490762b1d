/*
 * Builds file versions from stat data, compares them and streams them. A descriptor and a path
 * both go through fromStat, so their versions are comparable; a failed call gives a default,
 * invalid version instead.
 */
#include "common/FileVersion.h"

#include <QDataStream>

#include <sys/stat.h>

FileVersion FileVersion::fromStat(const struct stat &info)
{
    FileVersion version;
    version.valid = true;
    version.regular = S_ISREG(info.st_mode);
    version.device = quint64(info.st_dev);
    version.inode = quint64(info.st_ino);
    version.fileSize = qint64(info.st_size);
    version.modifiedSeconds = qint64(info.st_mtim.tv_sec);
    version.modifiedNanoseconds = qint64(info.st_mtim.tv_nsec);
    return version;
}

FileVersion FileVersion::ofHandle(int handle)
{
    struct stat info = {};
    if (handle < 0 || ::fstat(handle, &info) != 0)
        return FileVersion();
    return fromStat(info);
}

// stat() follows symbolic links, so for a link this describes its target.
FileVersion FileVersion::ofPath(const QByteArray &encodedPath)
{
    struct stat info = {};
    if (::stat(encodedPath.constData(), &info) != 0)
        return FileVersion();
    return fromStat(info);
}

// An invalid version matches nothing here, not even another invalid one, whereas operator== finds
// two default versions equal.
bool FileVersion::hasSizeAndTimeOf(const FileVersion &other) const
{
    return valid && other.valid && fileSize == other.fileSize &&
           modifiedSeconds == other.modifiedSeconds &&
           modifiedNanoseconds == other.modifiedNanoseconds;
}

bool FileVersion::operator==(const FileVersion &other) const
{
    return valid == other.valid && regular == other.regular && device == other.device &&
           inode == other.inode && fileSize == other.fileSize &&
           modifiedSeconds == other.modifiedSeconds &&
           modifiedNanoseconds == other.modifiedNanoseconds;
}

// The order and the field types are the stored format: operator>> reads the same sequence, so a
// change on one side alone garbles data already written.
QDataStream &operator<<(QDataStream &out, const FileVersion &version)
{
    return out << version.valid << version.regular << version.device << version.inode
               << version.fileSize << version.modifiedSeconds << version.modifiedNanoseconds;
}

QDataStream &operator>>(QDataStream &in, FileVersion &version)
{
    in >> version.valid >> version.regular >> version.device >> version.inode >> version.fileSize >>
        version.modifiedSeconds >> version.modifiedNanoseconds;
    // A stream that ends early may already have set valid to true; the reset keeps a half-read
    // version from passing as a real one.
    if (in.status() != QDataStream::Ok)
        version = FileVersion();
    return in;
}
