#include "update/ZipEntryReader.h"

#include <algorithm>

namespace {

// General purpose flag: the entry is encrypted.
constexpr uLong kEncrypted = 1;

} // namespace

ZipEntryReader::ZipEntryReader(unzFile zip, const unz_file_info64 &info) : zip(zip), info(info) {}

ZipEntryReader::~ZipEntryReader()
{
    if (inflating)
        inflateEnd(&stream);
    // The raw reader checks no checksum: that is ours to do, at the end of read().
    if (opened)
        unzCloseCurrentFile(zip);
}

bool ZipEntryReader::open()
{
    if (info.flag & kEncrypted)
        return fail(Failure::Unreadable) == 0;
    int level = 0;
    if (unzOpenCurrentFile2(zip, &method, &level, 1) != UNZ_OK)
        return fail(Failure::Unreadable) == 0;
    opened = true;
    if (method == Z_DEFLATED) {
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            return fail(Failure::Unreadable) == 0;
        inflating = true;
    } else if (method != 0) {
        return fail(Failure::Unreadable) == 0;
    }
    crc = crc32(0, nullptr, 0);
    return true;
}

qint64 ZipEntryReader::fail(Failure failure)
{
    failed = failure;
    return -1;
}

bool ZipEntryReader::refill()
{
    const int count = unzReadCurrentFile(zip, input, sizeof input);
    if (count < 0)
        return false;
    stream.next_in = reinterpret_cast<Bytef *>(input);
    stream.avail_in = uInt(count);
    return true;
}

qint64 ZipEntryReader::read(char *buffer, qint64 size)
{
    if (failed != Failure::None)
        return -1;
    // One byte more than the header admits to is enough to know it lied.
    const quint64 room = info.uncompressed_size - std::min(produced, info.uncompressed_size) + 1;
    const uInt wanted = uInt(std::min<quint64>({quint64(size), room, 1u << 30}));
    stream.next_out = reinterpret_cast<Bytef *>(buffer);
    stream.avail_out = wanted;
    while (stream.avail_out > 0 && !ended) {
        if (stream.avail_in == 0) {
            if (!refill())
                return fail(Failure::Damaged);
            if (stream.avail_in == 0) {
                // The packed data is used up: a deflated stream must have ended by now.
                if (inflating)
                    return fail(Failure::Damaged);
                ended = true;
                break;
            }
        }
        if (!inflating) {
            const uInt count = std::min(stream.avail_in, stream.avail_out);
            std::copy_n(stream.next_in, count, stream.next_out);
            stream.next_in += count;
            stream.avail_in -= count;
            stream.next_out += count;
            stream.avail_out -= count;
            continue;
        }
        const int result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_STREAM_END)
            ended = true;
        else if (result != Z_OK && result != Z_BUF_ERROR)
            return fail(Failure::Damaged);
    }
    const uInt count = wanted - stream.avail_out;
    produced += count;
    if (produced > info.uncompressed_size)
        return fail(Failure::LongerThanDeclared);
    crc = crc32(crc, reinterpret_cast<const Bytef *>(buffer), count);
    if (count == 0 && ended && (produced != info.uncompressed_size || crc != info.crc))
        return fail(Failure::Damaged);
    return count;
}
