#pragma once

#include <QString>

// How much an update archive may unpack. An update package of this program (the program,
// its libraries, plug-ins and translations) is some tens of MiB in a few hundred files and
// packs two to five fold; a zip bomb unpacks a thousandfold or holds entries by the
// thousand. An archive past any bound is refused whole.
struct ArchiveLimits
{
    // Unpacked bytes of all entries together.
    static constexpr qint64 kTotalBytes = qint64(512) << 20;
    // Entries, files and directories alike.
    static constexpr qint64 kEntries = 5000;
    // Unpacked bytes per byte of the archive file, over the whole archive.
    static constexpr qint64 kRatio = 100;
    // Up to this many unpacked bytes the ratio is not looked at: a few small, repetitive
    // files pack far better than programs do, and harm nobody.
    static constexpr qint64 kRatioFloorBytes = qint64(1) << 20;

    qint64 totalBytes = kTotalBytes;
    qint64 entries = kEntries;
    qint64 ratio = kRatio;
    qint64 ratioFloorBytes = kRatioFloorBytes;
};

// Unpacks the zip archive at archivePath into destinationDir (the current directory when
// empty; created when missing) and returns the number of 100 KiB blocks written.
//
// Nothing is ever written outside the destination: entries with absolute names, names that
// lead out of it, symbolic-link and other special entries are skipped, and an existing link
// inside the destination is never followed. Missing parent directories of a file are
// created. Each file replaces its target only once its data was read completely with the
// size and checksum its header gives. complete, when given, tells whether every entry was
// extracted.
//
// An archive past limits is refused whole, with nothing written: the headers are checked
// before anything is unpacked, and the bytes actually inflated are counted as they come, so
// a header that understates a size stops the archive too. Every file is unpacked beside its
// target and put in place only once the whole archive has been; on refusal the unpacked
// files and the directories made for them are removed again.
qint64 extractArchive(const QString &archivePath, const QString &destinationDir,
                      bool *complete = nullptr, const ArchiveLimits &limits = {});
