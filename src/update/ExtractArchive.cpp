#include "update/ExtractArchive.h"

#include "update/ConfinedDirectory.h"
#include "update/ZipEntryReader.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <optional>
#include <sys/stat.h>
#include <unzip.h>
#include <vector>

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

// What the archive has unpacked so far, against its limits.
class UnpackBudget
{
public:
    UnpackBudget(const ArchiveLimits &limits, qint64 packedBytes)
        : limits(limits), packedBytes(quint64(qMax<qint64>(packedBytes, 0)))
    {
    }

    // Why unpacking `bytes` in all is past a bound; empty while it is not.
    QString excess(quint64 bytes) const
    {
        if (bytes > quint64(limits.totalBytes))
            return QStringLiteral("it unpacks to more than %1 bytes").arg(limits.totalBytes);
        if (bytes > quint64(limits.ratioFloorBytes) &&
            bytes / quint64(limits.ratio) >= packedBytes + 1)
            return QStringLiteral("it unpacks to more than %1 times its %2 bytes")
                .arg(limits.ratio)
                .arg(packedBytes);
        return QString();
    }

    // Counts bytes just inflated; false once past a bound, with the reason in refusal.
    bool take(quint64 bytes)
    {
        unpacked += bytes;
        refusal = excess(unpacked);
        return refusal.isEmpty();
    }

    QString refusal;

private:
    const ArchiveLimits &limits;
    quint64 packedBytes;
    quint64 unpacked = 0;
};

struct Header
{
    Entry entry;
    unz_file_info64 info{};
};

// The files and directories an extraction has made so far: put in place together, or
// removed together.
class Extraction
{
public:
    explicit Extraction(ConfinedDirectory &destination) : destination(destination) {}

    bool makePath(const QStringList &components)
    {
        return destination.makePath(components, &madeDirectories);
    }
    void add(ConfinedDirectory::StagedFile file) { staged.push_back(std::move(file)); }

    bool commit()
    {
        bool all = true;
        for (const ConfinedDirectory::StagedFile &file : staged)
            all = destination.commit(file) && all;
        staged.clear();
        madeDirectories.clear();
        return all;
    }

    void undo()
    {
        for (const ConfinedDirectory::StagedFile &file : staged)
            destination.discard(file);
        staged.clear();
        for (auto it = madeDirectories.crbegin(); it != madeDirectories.crend(); ++it)
            destination.removeEmptyDirectory(*it);
        madeDirectories.clear();
    }

private:
    ConfinedDirectory &destination;
    std::vector<ConfinedDirectory::StagedFile> staged;
    QList<QStringList> madeDirectories;
};

// Unpacks the current entry beside its target; counts the blocks read. Sets
// budget.refusal when the whole archive must be refused.
bool extractFile(unzFile zip, Extraction &extraction, ConfinedDirectory &destination,
                 const Header &header, UnpackBudget &budget, qint64 &blocks)
{
    const Entry &entry = header.entry;
    ZipEntryReader reader(zip, header.info);
    if (!reader.open()) {
        qWarning() << "Can't read entry" << entry.name;
        return false;
    }
    bool started = false;
    const std::optional<ConfinedDirectory::StagedFile> staged = destination.stageFile(
        entry.components, entry.mode, [&](char *buffer, qint64 size) -> qint64 {
            started = true;
            const qint64 count = reader.read(buffer, size);
            if (count > 0) {
                ++blocks;
                if (!budget.take(quint64(count)))
                    return -1;
            }
            return count;
        });
    if (staged) {
        extraction.add(*staged);
        return true;
    }
    if (reader.failure() == ZipEntryReader::Failure::LongerThanDeclared)
        budget.refusal = QStringLiteral("entry %1 holds more than the %2 bytes its header declares")
                             .arg(entry.name)
                             .arg(header.info.uncompressed_size);
    else if (reader.failure() != ZipEntryReader::Failure::None)
        qWarning() << "Damaged entry" << entry.name;
    else if (!started)
        qWarning() << "Can't open file to write!" << entry.name;
    else if (budget.refusal.isEmpty())
        qWarning() << "Can't write file!" << entry.name;
    return false;
}

// Reads every entry's header: false when the central directory breaks off, with the
// entries before the break in headers.
bool readHeaders(unzFile zip, ZPOS64_T count, std::vector<Header> &headers)
{
    for (ZPOS64_T index = 0; index < count; ++index) {
        Header header;
        if (unzGetCurrentFileInfo64(zip, &header.info, nullptr, 0, nullptr, 0, nullptr, 0) !=
            UNZ_OK) {
            qWarning() << "unzGetCurrentFileInfo failed!";
            return false;
        }
        // Sized from the header: a long name is never cut into a different one.
        QByteArray rawName(int(header.info.size_filename), '\0');
        if (unzGetCurrentFileInfo64(zip, nullptr, rawName.data(), uLong(rawName.size()), nullptr, 0,
                                    nullptr, 0) != UNZ_OK) {
            qWarning() << "unzGetCurrentFileInfo failed!";
            return false;
        }
        header.entry = describeEntry(header.info, rawName);
        headers.push_back(std::move(header));
        if (index + 1 < count && unzGoToNextFile(zip) != UNZ_OK) {
            qWarning() << "unzGoToNextFile failed!";
            return false;
        }
    }
    return true;
}

void refuseArchive(const QString &archivePath, const QString &reason)
{
    qWarning().noquote() << QStringLiteral("Refusing the archive %1: %2; nothing was unpacked")
                                .arg(archivePath, reason);
}

} // namespace

qint64 extractArchive(const QString &archivePath, const QString &destinationDir, bool *complete,
                      const ArchiveLimits &limits)
{
    if (complete)
        *complete = false;
    const QString destinationPath =
        destinationDir.isEmpty() ? QDir::currentPath() : QDir(destinationDir).absolutePath();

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
    if (globalInfo.number_entry > ZPOS64_T(limits.entries)) {
        refuseArchive(archivePath, QStringLiteral("it holds %1 entries, more than %2")
                                       .arg(globalInfo.number_entry)
                                       .arg(limits.entries));
        return 0;
    }

    // The headers first: an archive that admits to being too large is refused before
    // anything is inflated or written.
    std::vector<Header> headers;
    bool allExtracted = readHeaders(zip, globalInfo.number_entry, headers);
    UnpackBudget budget(limits, QFileInfo(archivePath).size());
    quint64 declared = 0;
    for (const Header &header : headers) {
        declared +=
            std::min<quint64>(header.info.uncompressed_size, quint64(limits.totalBytes) + 1);
        if (const QString excess = budget.excess(declared); !excess.isEmpty()) {
            refuseArchive(archivePath, excess);
            return 0;
        }
    }

    const bool madeDestination = !QDir(destinationPath).exists();
    if (madeDestination)
        QDir().mkpath(destinationPath);
    ConfinedDirectory destination(destinationPath);
    if (!destination.isOpen())
        return 0;
    Extraction extraction(destination);
    qint64 blocks = 0;
    if (!headers.empty() && unzGoToFirstFile(zip) != UNZ_OK) {
        qWarning() << "unzGoToFirstFile failed!";
        return 0;
    }
    for (size_t index = 0; index < headers.size() && budget.refusal.isEmpty(); ++index) {
        const Entry &entry = headers[index].entry;
        qDebug() << entry.name;
        if (!entry.refusal.isEmpty()) {
            qWarning() << "Skipping zip entry" << entry.name << "-" << entry.refusal;
            allExtracted = false;
        } else if (entry.isDirectory) {
            allExtracted = extraction.makePath(entry.components) && allExtracted;
        } else {
            const bool extracted =
                extraction.makePath(entry.components.mid(0, entry.components.size() - 1)) &&
                extractFile(zip, extraction, destination, headers[index], budget, blocks);
            allExtracted = extracted && allExtracted;
        }
        if (index + 1 < headers.size() && unzGoToNextFile(zip) != UNZ_OK) {
            qWarning() << "unzGoToNextFile failed!";
            allExtracted = false;
            break;
        }
    }
    if (!budget.refusal.isEmpty()) {
        extraction.undo();
        if (madeDestination)
            QDir().rmdir(destinationPath);
        refuseArchive(archivePath, budget.refusal);
        return 0;
    }
    allExtracted = extraction.commit() && allExtracted;
    if (complete)
        *complete = allExtracted;
    return blocks;
}
