#pragma once

#include <QtGlobal>

#include <unzip.h>
#include <zlib.h>

// Reads the current entry of an open zip archive, inflating it here rather than in minizip
// so that every byte that comes out is counted: the entry is given up as soon as its data
// grows past the size its header declares, and at its end unless it has exactly that size
// and checksum. Stored and deflated entries only; encrypted ones are not read.
class ZipEntryReader
{
public:
    enum class Failure {
        None,
        Unreadable,         // cannot be opened, encrypted, or packed another way
        Damaged,            // broken stream, or not the declared size or checksum
        LongerThanDeclared, // more data than the header admits to
    };

    ZipEntryReader(unzFile zip, const unz_file_info64 &info);
    ~ZipEntryReader();
    ZipEntryReader(const ZipEntryReader &) = delete;
    ZipEntryReader &operator=(const ZipEntryReader &) = delete;

    // False, with failure() set, when the entry cannot be read.
    bool open();
    // Fills buffer with up to size bytes of the entry: the count, 0 at its sound end, or -1
    // with failure() set.
    qint64 read(char *buffer, qint64 size);
    Failure failure() const { return failed; }

private:
    bool refill();
    qint64 fail(Failure failure);

    unzFile zip;
    const unz_file_info64 &info;
    int method = 0;
    bool opened = false;
    bool inflating = false;
    bool ended = false;
    z_stream stream{};
    char input[64 * 1024];
    quint64 produced = 0;
    uLong crc = 0;
    Failure failed = Failure::None;
};
