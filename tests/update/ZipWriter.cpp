/*
 * Writes zip files through minizip, including ones that are damaged on purpose. The factory
 * functions fill in a ZipEntry, and writeZip() stores the entries in the given order with their
 * names unchanged, so names such as "../x" reach the archive as they are.
 */
#include "ZipWriter.h"

#include <QFile>

#include <sys/stat.h>
#include <zip.h>

ZipEntry ZipEntry::file(const QByteArray &name, const QByteArray &data, quint32 unixMode)
{
    ZipEntry entry;
    entry.name = name;
    entry.data = data;
    entry.unixMode = unixMode;
    return entry;
}

ZipEntry ZipEntry::dir(const QByteArray &name)
{
    ZipEntry entry;
    entry.name = name;
    entry.directory = true;
    return entry;
}

ZipEntry ZipEntry::symlink(const QByteArray &name, const QByteArray &target)
{
    // A zip file stores a link as an entry whose data is the target path; the file type in the
    // mode marks it as a link.
    return file(name, target, S_IFLNK | 0777);
}

bool writeZip(const QString &path, const QList<ZipEntry> &entries)
{
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool ok = true;
    for (const ZipEntry &entry : entries) {
        zip_fileinfo info{};
        // The Unix mode goes into the upper 16 bits, so a regular file with 04755 gives
        // 0x89ED0000. In the low byte, 0x10 is the DOS directory flag.
        info.external_fa = (uLong(entry.unixMode) << 16) | (entry.directory ? 0x10 : 0);
        // The high byte 3 names Unix as the origin, which tells readers that the upper attribute
        // bits hold a mode; 20 stands for zip version 2.0.
        const uLong madeBy = entry.unixMode ? (3u << 8) | 20 : 20;
        // A bad checksum needs the raw writer, which takes the checksum from the caller.
        const int raw = entry.badChecksum ? 1 : 0;
        // Raw data is written as given, so it has to be declared as stored, not deflated.
        const int method = entry.badChecksum ? 0 : Z_DEFLATED;
        ok = ok && zipOpenNewFileInZip4_64(zip, entry.name.constData(), &info, nullptr, 0, nullptr,
                                           0, nullptr, method, Z_DEFAULT_COMPRESSION, raw,
                                           -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr,
                                           0, madeBy, 0, 0) == ZIP_OK;
        ok = ok && zipWriteInFileInZip(zip, entry.data.constData(), unsigned(entry.data.size())) ==
                       ZIP_OK;
        if (entry.badChecksum)
            ok = ok && zipCloseFileInZipRaw64(zip, entry.data.size(), 0xdeadbeef) == ZIP_OK;
        else
            ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
    // Closing comes first in the condition, so the archive is closed even after an entry has
    // failed.
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}
