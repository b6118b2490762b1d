/*
 * Writes zip archives for the tests with minizip, deliberately inconsistent ones included. The
 * ZipEntry factories only fill in a description; writeZip turns the descriptions into archive
 * entries in list order, without checking names or duplicates. Ordinary entries are compressed and
 * checksummed by minizip, while those with a false checksum or size go through its raw mode, where
 * the caller supplies finished data and the figures to record.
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
    // A zip holds a symbolic link as an entry whose data is the target path and whose Unix mode
    // has the link type.
    return file(name, target, S_IFLNK | 0777);
}

ZipEntry ZipEntry::understated(const QByteArray &name, const QByteArray &data, qint64 declaredSize)
{
    ZipEntry entry = file(name, data);
    entry.declaredSize = declaredSize;
    return entry;
}

namespace {

// A raw deflate stream of data, as zip entries hold it.
QByteArray deflated(const QByteArray &data)
{
    z_stream stream{};
    // Negative window bits give a bare deflate stream, without the zlib header and trailer that a
    // zip entry must not contain.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    // deflateBound is the upper limit for packing the input in one go, so the single Z_FINISH call
    // below has room to reach Z_STREAM_END.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

} // namespace

bool writeZip(const QString &path, const QList<ZipEntry> &entries)
{
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool ok = true;
    for (const ZipEntry &entry : entries) {
        zip_fileinfo info{};
        // The upper 16 bits hold the Unix mode and the low byte the MS-DOS attributes. S_IFLNK |
        // 0777 is 0xA1FF, which gives 0xA1FF0000.
        info.external_fa = (uLong(entry.unixMode) << 16) | (entry.directory ? 0x10 : 0);
        // The high byte names the system, 3 for Unix, and the low byte the zip version, 20 for
        // 2.0. Without the 3, readers have no reason to take the upper attribute bits as a mode.
        const uLong madeBy = entry.unixMode ? (3u << 8) | 20 : 20;
        // A bad checksum or a false size needs the raw writer, which takes both from the
        // caller.
        const bool understated = entry.declaredSize >= 0;
        const int raw = entry.badChecksum || understated ? 1 : 0;
        const int method = entry.badChecksum ? 0 : Z_DEFLATED;
        const QByteArray stored = understated ? deflated(entry.data) : entry.data;
        // After a first failure the remaining calls are skipped through ok, but the loop still
        // ends in zipClose, which releases the handle.
        ok = ok && zipOpenNewFileInZip4_64(zip, entry.name.constData(), &info, nullptr, 0, nullptr,
                                           0, nullptr, method, Z_DEFAULT_COMPRESSION, raw,
                                           -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr,
                                           0, madeBy, 0, 0) == ZIP_OK;
        // deflated() returns nothing when it fails, so data that was there before packing and is
        // gone afterwards counts as an error.
        ok = ok && !stored.isEmpty() == !entry.data.isEmpty() &&
             zipWriteInFileInZip(zip, stored.constData(), unsigned(stored.size())) == ZIP_OK;
        if (understated) {
            // With 20 MiB of data and a declared size of 1000, the checksum covers the first 1000
            // bytes, so header and checksum agree with each other.
            const QByteArray declared = entry.data.left(int(entry.declaredSize));
            const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(declared.constData()),
                                    uInt(declared.size()));
            ok = ok && zipCloseFileInZipRaw64(zip, ZPOS64_T(entry.declaredSize), crc) == ZIP_OK;
        } else if (entry.badChecksum)
            ok = ok && zipCloseFileInZipRaw64(zip, entry.data.size(), 0xdeadbeef) == ZIP_OK;
        else
            ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
    // zipClose stands first so that it also runs when ok is already false.
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}
