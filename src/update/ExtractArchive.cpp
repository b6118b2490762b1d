/*
 * Goes through a zip archive with minizip and writes its entries below one ConfinedDirectory.
 * describeEntry turns a header into path components, a mode and possibly a refusal; extractFile
 * then lets writeFile pull the data through a callback. A refused or failed entry clears the
 * completeness result but does not stop the loop, while failing to read an entry's header or to
 * step to the next one does. The zip handle holds the current entry as state, so an entry must be
 * closed before the loop moves on.
 */
#include "update/ExtractArchive.h"

#include "update/ConfinedDirectory.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unzip.h>

namespace {

// Zip "version made by" host system of Unix, whose entries carry a mode in the upper half
// of the external attributes.
constexpr uLong kHostUnix = 3;
// MS-DOS directory attribute.
constexpr uLong kDosDirectory = 0x10;
// General purpose flag: the name is UTF-8.
constexpr uLong kUtf8Name = 1u << 11;

class ZipCloser
{
public:
    explicit ZipCloser(unzFile file) : file(file) {}
    ~ZipCloser() { unzClose(file); }
    ZipCloser(const ZipCloser &) = delete;
    ZipCloser &operator=(const ZipCloser &) = delete;

private:
    unzFile file;
};

struct Entry
{
    QString name;
    QStringList components; // below the destination; empty for the destination itself
    bool isDirectory = false;
    // Used when the archive gives no Unix permissions; with a umask of 022 the file ends up as
    // 0644.
    mode_t mode = 0666;
    QString refusal; // why the entry must not be extracted; empty when it may
};

Entry describeEntry(const unz_file_info64 &info, const QByteArray &rawName)
{
    Entry entry;
    entry.name =
        (info.flag & kUtf8Name) ? QString::fromUtf8(rawName) : QString::fromLocal8Bit(rawName);
    // The high byte of version is the host system and the low byte the format version, so 0x031E
    // gives 3, Unix. Only then do the upper 16 bits of external_fa count as a mode: 0x81ED0000
    // gives 0100755, a regular file with 0755.
    const bool madeOnUnix = (info.version >> 8) == kHostUnix;
    const mode_t unixMode = mode_t(info.external_fa >> 16);
    const mode_t type = unixMode & S_IFMT;

    // Archives made on Windows may use backslashes as separators.
    const QString name = QString(entry.name).replace(QLatin1Char('\\'), QLatin1Char('/'));
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (rawName.contains('\0')) {
        entry.refusal = QStringLiteral("name holds a NUL byte");
        return entry;
    }
    // The pattern is anchored, so "C:/x" and "C:x" are refused while a colon further along is
    // accepted.
    if (name.startsWith(QLatin1Char('/')) || name.contains(drive)) {
        entry.refusal = QStringLiteral("absolute name");
        return entry;
    }
    if (madeOnUnix && type == S_IFLNK) {
        entry.refusal = QStringLiteral("symbolic link");
        return entry;
    }
    // A type of 0 means the archive recorded none; such an entry passes and is sorted into file or
    // directory by the other signs below.
    if (madeOnUnix && type != 0 && type != S_IFREG && type != S_IFDIR) {
        entry.refusal = QStringLiteral("special file");
        return entry;
    }
    // Cleaning folds inner ".." parts, so testing the start is enough: "a/../b" becomes "b" and
    // passes, while "a/../../b" becomes "../b" and is refused.
    const QString clean = QDir::cleanPath(name);
    if (clean == QLatin1String("..") || clean.startsWith(QLatin1String("../"))) {
        entry.refusal = QStringLiteral("outside the destination");
        return entry;
    }
    if (clean != QLatin1String(".") && !clean.isEmpty())
        entry.components = clean.split(QLatin1Char('/'));

    // The trailing slash is looked for in name because cleanPath has already dropped it from
    // clean. Backslashes were converted earlier, so "dir\" counts as a directory too.
    entry.isDirectory = (info.external_fa & kDosDirectory) || name.endsWith(QLatin1Char('/')) ||
                        (madeOnUnix && type == S_IFDIR);
    if (!entry.isDirectory && entry.components.isEmpty())
        entry.refusal = QStringLiteral("file without a name");
    // Keep the permission bits of Unix archives (an update may ship programs), never the
    // set-id or sticky bits.
    if (madeOnUnix && (unixMode & 0777))
        entry.mode = unixMode & 0777;
    return entry;
}

// Streams the current entry into the destination; counts the blocks read.
bool extractFile(unzFile zip, ConfinedDirectory &destination, const Entry &entry, qint64 &blocks)
{
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
        qWarning() << "Can't read entry" << entry.name;
        return false;
    }
    // These two flags tell the failures apart afterwards: not started means the target could not
    // be created, and started but not closed means writing stopped midway.
    bool started = false;
    bool closed = false;
    const bool written = destination.writeFile(
        entry.components, entry.mode, [&](char *buffer, qint64 size) -> qint64 {
            started = true;
            const int count = unzReadCurrentFile(zip, buffer, unsigned(size));
            if (count > 0) {
                // Counted per read, with a short last block counting as one, and kept even if the
                // entry is discarded later.
                ++blocks;
                return count;
            }
            closed = true;
            // Closing the entry verifies its checksum: a damaged file is never installed.
            const int closeResult = unzCloseCurrentFile(zip);
            // The checksum result is known only after the last byte, when the data is already in
            // the temporary file. Returning -1 makes writeFile delete that file and leave the old
            // target in place.
            if (count < 0 || closeResult != UNZ_OK) {
                qWarning() << "Damaged entry" << entry.name;
                return -1;
            }
            return 0;
        });
    // When writing fails early or the callback never runs, the entry is still open and has to be
    // closed here.
    if (!closed)
        unzCloseCurrentFile(zip);
    if (!written && !started)
        qWarning() << "Can't open file to write!" << entry.name;
    else if (!written && !closed)
        qWarning() << "Can't write file!" << entry.name;
    return written;
}

} // namespace

qint64 extractArchive(const QString &archivePath, const QString &destinationDir, bool *complete)
{
    // Cleared first so that the early returns below report an incomplete extraction.
    if (complete)
        *complete = false;
    const QString destinationPath =
        destinationDir.isEmpty() ? QDir::currentPath() : QDir(destinationDir).absolutePath();
    if (!QDir(destinationPath).exists())
        QDir().mkpath(destinationPath);
    ConfinedDirectory destination(destinationPath);
    if (!destination.isOpen())
        return 0;

    unzFile zip = unzOpen64(QFile::encodeName(archivePath).constData());
    if (!zip) {
        qWarning() << "unzOpen failed!" << archivePath;
        return 0;
    }
    ZipCloser closer(zip);
    unz_global_info64 globalInfo{};
    if (unzGetGlobalInfo64(zip, &globalInfo) != UNZ_OK) {
        qWarning() << "unzGetGlobalInfo failed!" << archivePath;
        return 0;
    }

    qint64 blocks = 0;
    bool allExtracted = true;
    for (ZPOS64_T index = 0; index < globalInfo.number_entry; ++index) {
        unz_file_info64 info{};
        // The first call learns the length of the name, the second fills a buffer of that size.
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            qWarning() << "unzGetCurrentFileInfo failed!";
            allExtracted = false;
            break;
        }
        // Sized from the header: a long name is never cut into a different one.
        QByteArray rawName(int(info.size_filename), '\0');
        if (unzGetCurrentFileInfo64(zip, nullptr, rawName.data(), uLong(rawName.size()), nullptr, 0,
                                    nullptr, 0) != UNZ_OK) {
            qWarning() << "unzGetCurrentFileInfo failed!";
            allExtracted = false;
            break;
        }
        const Entry entry = describeEntry(info, rawName);
        qDebug() << entry.name;

        if (!entry.refusal.isEmpty()) {
            qWarning() << "Skipping zip entry" << entry.name << "-" << entry.refusal;
            allExtracted = false;
        } else if (entry.isDirectory) {
            // makePath stands left of && so that it still runs after an earlier entry has failed.
            allExtracted = destination.makePath(entry.components) && allExtracted;
        } else {
            // Parents are made first because writeFile does not create them. A top-level file has
            // an empty parent list, for which makePath just reopens the root.
            const bool extracted =
                destination.makePath(entry.components.mid(0, entry.components.size() - 1)) &&
                extractFile(zip, destination, entry, blocks);
            allExtracted = extracted && allExtracted;
        }

        // Stepping past the last entry returns an error code, which would be mistaken for a
        // failure, so the last round does not step.
        if (index + 1 < globalInfo.number_entry && unzGoToNextFile(zip) != UNZ_OK) {
            qWarning() << "unzGoToNextFile failed!";
            allExtracted = false;
            break;
        }
    }
    // An archive of nothing but directories or empty files is complete with 0 blocks, so the
    // return value alone does not show success.
    if (complete)
        *complete = allExtracted;
    return blocks;
}
