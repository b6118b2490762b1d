#include "publish/TorrentCreatorThread.h"

#include "torrent/PieceHashing.h"

#include "PublishTestSupport.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <libtorrent/create_torrent.hpp>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace vexo::test;

Q_DECLARE_METATYPE(HashReads)

namespace {

// Every way the hashing gets at the bytes, named for rows and messages.
const std::pair<HashReads, const char *> kEveryRead[] = {{HashReads::Mapped, "mapped"},
                                                         {HashReads::Copied, "copied"},
                                                         {HashReads::ByHashers, "by hashers"}};

} // namespace

class TorrentCreatorThreadTest : public QObject
{
    Q_OBJECT
private slots:
    void hiddenEntriesLeftOut();
    void trackerTiers_data();
    void trackerTiers();
    void pieceSize_data();
    void pieceSize();
    void independentReaderAgrees_data();
    void independentReaderAgrees();
    void piecesAgreeWithTheLibrary_data();
    void piecesAgreeWithTheLibrary();
    void relativeSource();
    void existingReadOnlyTargetReplaced();
    void failures_data();
    void failures();
    void abortDuringHashing();
    void progressWhileTheLastChunksAreHashed();
    void fileCutShortWhileHashedFails_data();
    void fileCutShortWhileHashedFails();
    void pageCacheKeepsWhatWasCached_data();
    void pageCacheKeepsWhatWasCached();

private:
    // Lives as long as the test object, so the files of one case are still there in the next. The
    // whole tree is deleted at the end.
    QTemporaryDir scratch;
};

void TorrentCreatorThreadTest::hiddenEntriesLeftOut()
{
    const QString source = scratch.filePath(QStringLiteral("hidden/Movies"));
    QVERIFY(writeRandomFile(source + "/a.avi", 100000));
    QVERIFY(writeRandomFile(source + "/sub/b.avi", 50000));
    // Three ways to be hidden: a dot file at the top, a plainly named file inside a dot directory,
    // and a dot file inside a visible directory. A filter that looked only at the top level or
    // only at file names would let one of them through.
    QVERIFY(writeRandomFile(source + "/.hidden.avi", 1000));
    QVERIFY(writeRandomFile(source + "/.dir/c.avi", 1000));
    QVERIFY(writeRandomFile(source + "/sub/.d.avi", 1000));
    const QString target = scratch.filePath(QStringLiteral("hidden.torrent"));

    TorrentCreatorThread thread;
    QVERIFY(runCreation(thread, source, target));
    QVERIFY(thread.succeeded());

    const auto info = loadTorrent(target);
    QVERIFY(info);
    QStringList paths;
    const lt::file_storage &files = info->files();
    for (const lt::file_index_t i : files.file_range())
        paths << QString::fromStdString(files.file_path(i));
    // The order of the files in the torrent is not under test.
    paths.sort();
    // The paths start with the last component of the source directory, not with the scratch path.
    QCOMPARE(paths,
             QStringList({QStringLiteral("Movies/a.avi"), QStringLiteral("Movies/sub/b.avi")}));
}

void TorrentCreatorThreadTest::trackerTiers_data()
{
    // One URL per entry, in the form create() takes them; an empty string ends a tier.
    QTest::addColumn<QStringList>("trackers");
    QTest::addColumn<QStringList>("expected"); // "tier url" as read back from the file

    // u1 is in tier 0. The two empty entries after it move on by one tier only, so u2 and u3 share
    // tier 1, and the next empty entry puts u4 in tier 2.
    QTest::newRow("runs of separators count once")
        << QStringList{"http://u1/a", "", "", "http://u2/a", "http://u3/a", "", "http://u4/a"}
        << QStringList{"0 http://u1/a", "1 http://u2/a", "1 http://u3/a", "2 http://u4/a"};
    // Tiers are stored by position, so a leading separator leaves no empty tier behind.
    QTest::newRow("leading separator")
        << QStringList{"", "http://u1/a", "http://u2/a", "", "http://u3/a"}
        << QStringList{"0 http://u1/a", "0 http://u2/a", "1 http://u3/a"};
    QTest::newRow("trimmed") << QStringList{"  http://u1/a \t"} << QStringList{"0 http://u1/a"};
    // Having no tracker is no error: the creation must still succeed, with an empty list in the
    // file.
    QTest::newRow("none") << QStringList{} << QStringList{};
}

void TorrentCreatorThreadTest::trackerTiers()
{
    QFETCH(QStringList, trackers);
    QFETCH(QStringList, expected);
    const QString source = scratch.filePath(QStringLiteral("tiers.avi"));
    QVERIFY(writeRandomFile(source, 40000));
    const QString target = scratch.filePath(QStringLiteral("tiers.torrent"));

    TorrentCreatorThread thread;
    QVERIFY(runCreation(thread, source, target, trackers));
    QVERIFY(thread.succeeded());
    const auto info = loadTorrent(target);
    QVERIFY(info);
    QStringList actual;
    // With the tier in front, a text sort orders by tier first and then by URL, which is how the
    // expected rows are written. That works as long as tiers have one digit.
    for (const lt::announce_entry &entry : info->trackers())
        actual << QStringLiteral("%1 %2").arg(entry.tier).arg(QString::fromStdString(entry.url));
    // The reader shuffles the trackers within a tier.
    actual.sort();
    QCOMPARE(actual, expected);
}

void TorrentCreatorThreadTest::pieceSize_data()
{
    // In bytes; 0 leaves the choice to the library.
    QTest::addColumn<int>("pieceSize");
    QTest::addColumn<int>("expected"); // 0: any power of two the library chose
    QTest::newRow("library chooses") << 0 << 0;
    QTest::newRow("64 KiB") << 64 * 1024 << 64 * 1024;
    QTest::newRow("1 MiB") << 1024 * 1024 << 1024 * 1024;
}

void TorrentCreatorThreadTest::pieceSize()
{
    QFETCH(int, pieceSize);
    QFETCH(int, expected);
    const QString source = scratch.filePath(QStringLiteral("piece.avi"));
    // The 17 extra bytes leave a short last piece at both fixed sizes: 48 full pieces of 64 KiB,
    // or 3 of 1 MiB, and then 17 bytes.
    QVERIFY(writeRandomFile(source, 3 * 1024 * 1024 + 17));
    const QString target = scratch.filePath(QStringLiteral("piece.torrent"));

    TorrentCreatorThread thread;
    QVERIFY(runCreation(thread, source, target, {}, pieceSize));
    QVERIFY(thread.succeeded());
    const auto info = loadTorrent(target);
    QVERIFY(info);
    const int length = info->piece_length();
    if (expected)
        QCOMPARE(length, expected);
    // A power of two has a single bit set, so it shares no bit with the number below it: 65536 &
    // 65535 is 0. The lower bound is needed too, because a length of 0 would pass the bit test.
    QVERIFY(length >= 16 * 1024 && (length & (length - 1)) == 0);
}

void TorrentCreatorThreadTest::independentReaderAgrees_data()
{
    QTest::addColumn<qint64>("size");
    // A length that is not a whole number of pieces, and chunk boundaries inside the file,
    // so that the last short piece and the hand-over between reads are both checked.
    QTest::newRow("several chunks") << qint64(9 * 1024 * 1024 + 12345);
    // Read buffers are no larger than the file.
    QTest::newRow("exactly one chunk") << qint64(1024 * 1024);
    // The pieces here are 256 KiB, so this file is a single short piece.
    QTest::newRow("less than a piece") << qint64(40000);
}

void TorrentCreatorThreadTest::independentReaderAgrees()
{
    QFETCH(qint64, size);
    // Non-ASCII letters, spaces and the upper-case extension must come back unchanged as the name
    // in the torrent.
    const QString name = QStringLiteral("Ünïcode film é.AVI");
    const QString source = scratch.filePath(name);
    QVERIFY(writeRandomFile(source, size, 7));
    const QString target = scratch.filePath(QStringLiteral("independent.torrent"));

    TorrentCreatorThread thread;
    // Attached before create(), so that the first value cannot be missed.
    QSignalSpy progress(&thread, &TorrentCreatorThread::updateProgress);
    // The empty entry splits the trackers into two tiers. The empty parts in the comment text must
    // survive as they are.
    thread.create(source, target, {"http://127.0.0.1:1/announce", "", "http://127.0.0.2:1/a"}, {},
                  QStringLiteral("A;;C;"), false, 256 * 1024);
    // The deadline turns a hanging thread into a failure. wait() does not run this thread's event
    // loop, so progress signals may still be on their way when it returns; the timed check further
    // down collects them.
    QVERIFY(thread.wait(QDeadlineTimer(120000)));
    QVERIFY(thread.succeeded());

    const QJsonObject torrent = readTorrentIndependently(target, source);
    // An empty object means there was no reader to ask. The skip ends the row here, so its
    // progress values go unchecked as well.
    if (torrent.isEmpty())
        QSKIP("the independent torrent reader (python3-libtorrent) is not available");
    QVERIFY(torrent.value("v1").toBool());
    QVERIFY(torrent.value("single").toBool());
    QCOMPARE(torrent.value("name").toString(), name);
    QCOMPARE(torrent.value("creator").toString(), QStringLiteral("VEXO Source Server 1.2.1"));
    QCOMPARE(torrent.value("comment").toString(), QStringLiteral("A;;C;"));
    QCOMPARE(torrent.value("pieceLength").toInt(), 256 * 1024);
    // One inner array for each tier, in tier order.
    QCOMPARE(torrent.value("tiers").toArray(),
             QJsonArray({QJsonArray({"http://127.0.0.1:1/announce"}),
                         QJsonArray({"http://127.0.0.2:1/a"})}));
    QVERIFY(torrent.value("piecesMatch").toBool());

    // Progress starts at 0, only grows and ends at 100.
    QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(0).toInt() == 100, 10000);
    QCOMPARE(progress.first().at(0).toInt(), 0);
    // Strictly larger, so reporting the same percentage twice fails too.
    for (int i = 1; i < progress.size(); ++i)
        QVERIFY(progress.at(i).at(0).toInt() > progress.at(i - 1).at(0).toInt());
}

void TorrentCreatorThreadTest::piecesAgreeWithTheLibrary_data()
{
    QTest::addColumn<QList<qint64>>("sizes"); // the files of one directory, in name order
    QTest::addColumn<int>("pieceSize");
    QTest::addColumn<int>("threads");
    QTest::newRow("one file, one thread") << QList<qint64>{5 * 1024 * 1024 + 17} << 256 * 1024 << 1;
    // Pieces and chunks that begin in one file and end in another, an empty file and a file
    // of one byte between them.
    QTest::newRow("pieces across files")
        << QList<qint64>{300000, 1, 0, 2 * 1024 * 1024 + 5, 77777} << 64 * 1024 << 3;
    // Pieces larger than a chunk, and more threads than there are chunks to read.
    QTest::newRow("more threads than chunks")
        << QList<qint64>{1024 * 1024 + 3, 1500000, 999} << 4 * 1024 * 1024 << 8;
    // Pieces read in parts of unequal length, parts that span files, a last piece of one
    // short part, and more pieces than threads, so that the threads take turns.
    QTest::newRow("pieces in parts")
        << QList<qint64>{5 * 1536 * 1024 + 100, 1536 * 1024 - 77, 40000} << 1536 * 1024 << 2;
}

void TorrentCreatorThreadTest::piecesAgreeWithTheLibrary()
{
    QFETCH(QList<qint64>, sizes);
    QFETCH(int, pieceSize);
    QFETCH(int, threads);
    const QString root = scratch.filePath(QStringLiteral("agree-%1").arg(QTest::currentDataTag()));
    for (int i = 0; i < sizes.size(); ++i)
        QVERIFY(writeRandomFile(QStringLiteral("%1/Film/part%2.avi").arg(root).arg(i), sizes[i],
                                100 + i));
    lt::file_storage files;
    lt::add_files(files, (root + "/Film").toStdString());

    lt::create_torrent library(files, pieceSize, lt::create_torrent::v1_only);
    lt::set_piece_hashes(library, root.toStdString());
    const std::string libraryPieces = library.generate()["info"]["pieces"].string();
    const std::atomic_bool abort{false};
    for (const auto &[reads, name] : kEveryRead) {
        lt::create_torrent ours(files, pieceSize, lt::create_torrent::v1_only);
        QVERIFY(hashPieces(ours, root.toStdString(), abort, threads, {}, reads));
        const std::string ourPieces = ours.generate()["info"]["pieces"].string();
        QCOMPARE(ourPieces.size(), size_t(20 * library.num_pieces()));
        const auto differ =
            std::mismatch(ourPieces.begin(), ourPieces.end(), libraryPieces.begin());
        QVERIFY2(differ.first == ourPieces.end(),
                 qPrintable(QStringLiteral("%1: piece %2 differs")
                                .arg(name)
                                .arg((differ.first - ourPieces.begin()) / 20)));
    }
}

void TorrentCreatorThreadTest::relativeSource()
{
    // A bare file name is a file in the current directory.
    QVERIFY(writeRandomFile(scratch.filePath(QStringLiteral("bare.avi")), 20000));
    // The current directory belongs to the whole process, so it has to be put back for the later
    // cases.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(scratch.path()));
    TorrentCreatorThread thread;
    // Kept in a variable because a failing QVERIFY returns at once, which would skip restoring the
    // directory.
    const bool finished =
        runCreation(thread, QStringLiteral("bare.avi"), QStringLiteral("bare.torrent"));
    QDir::setCurrent(previous);
    QVERIFY(finished);
    QVERIFY(thread.succeeded());
    // The target was relative as well, and must have landed in the directory that was current
    // during the run.
    QVERIFY(loadTorrent(scratch.filePath(QStringLiteral("bare.torrent"))));
}

void TorrentCreatorThreadTest::existingReadOnlyTargetReplaced()
{
    const QString source = scratch.filePath(QStringLiteral("readonly.avi"));
    QVERIFY(writeRandomFile(source, 30000));
    const QString target = scratch.filePath(QStringLiteral("readonly.torrent"));
    {
        // The block closes the file, and so writes out its content, before the permissions change.
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("stale");
    }
    // An ordinary user cannot open this file for writing, but replacing it only takes write
    // permission on the directory.
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::ReadUser));

    TorrentCreatorThread thread;
    QVERIFY(runCreation(thread, source, target));
    QVERIFY(thread.succeeded());
    // The old content is no torrent, so loading one proves the replacement.
    QVERIFY(loadTorrent(target));
}

void TorrentCreatorThreadTest::failures_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    // Whether a file already stands at the target before the run.
    QTest::addColumn<bool>("staleTarget");
    // The source is fine in this row; only writing the result can fail.
    QTest::newRow("target directory missing") << "fail.avi"
                                              << "missing/dir/fail.torrent" << false;
    // A torrent from an earlier run must not outlive a failed one and pass for its result.
    QTest::newRow("source missing, stale target removed") << "no-such-file.avi"
                                                          << "stale.torrent" << true;
    // The file exists but has no bytes to hash, which counts as a failure.
    QTest::newRow("empty source") << "empty.avi"
                                  << "empty.torrent" << false;
}

void TorrentCreatorThreadTest::failures()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(bool, staleTarget);
    // Both sources are written for every row; the row picks one of them or a name that does not
    // exist.
    QVERIFY(writeRandomFile(scratch.filePath("fail.avi"), 30000));
    QVERIFY(writeRandomFile(scratch.filePath("empty.avi"), 0));
    if (staleTarget)
        QVERIFY(writeRandomFile(scratch.filePath(target), 10));

    TorrentCreatorThread thread;
    QVERIFY(runCreation(thread, scratch.filePath(source), scratch.filePath(target)));
    QVERIFY(!thread.succeeded());
    QVERIFY(!QFile::exists(scratch.filePath(target)));
    // No temporary file of the atomic write is left behind either.
    const QFileInfo targetInfo(scratch.filePath(target));
    // The wildcard finds the target's name with any suffix added, such as stale.torrent.abc. In
    // the first row there is no directory to look into.
    if (targetInfo.dir().exists())
        QCOMPARE(targetInfo.dir().entryList({targetInfo.fileName() + "*"}, QDir::Files),
                 QStringList());
}

void TorrentCreatorThreadTest::abortDuringHashing()
{
    // A sparse file reads fast without filling the disk, yet takes several seconds to hash
    // completely; the abort must end the work long before that.
    const QString source = scratch.filePath(QStringLiteral("huge.mkv"));
    {
        QFile huge(source);
        QVERIFY(huge.open(QIODevice::WriteOnly));
        // The cast makes the multiplication 64-bit; 32 GiB does not fit an int.
        QVERIFY(huge.resize(qint64(32) * 1024 * 1024 * 1024));
    }
    const QString target = scratch.filePath(QStringLiteral("huge.torrent"));

    TorrentCreatorThread thread;
    QSignalSpy progress(&thread, &TorrentCreatorThread::updateProgress);
    QSignalSpy finished(&thread, &QThread::finished);
    thread.create(source, target, {}, {}, QString(), false, 4 * 1024 * 1024);
    // The first signal may only announce the start, so wait for a second one.
    QTRY_VERIFY_WITH_TIMEOUT(progress.size() >= 2, 60000); // hashing is under way
    thread.requestAbort();
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 60000);

    QVERIFY(!thread.succeeded());
    QVERIFY(!QFile::exists(target));
    // Tells a run that was cut short from one that hashed everything and was then thrown away.
    QVERIFY(progress.last().at(0).toInt() < 100);
    // If a check above fails, this line is not reached and the file goes with the scratch
    // directory.
    QFile::remove(source);
}

void TorrentCreatorThreadTest::progressWhileTheLastChunksAreHashed()
{
    // Fewer chunks than the reader hands over before it waits: what the hashing threads
    // read themselves is all handed over at once, and the progress must still come as the
    // pieces are hashed, not only at the end.
    const QString source = scratch.filePath(QStringLiteral("progress/film.mkv"));
    QVERIFY(writeRandomFile(source, 32 * 1024 * 1024, 11));
    lt::file_storage files;
    lt::add_files(files, source.toStdString());
    lt::create_torrent torrent(files, 1024 * 1024, lt::create_torrent::v1_only);
    const std::atomic_bool abort{false};
    std::vector<int> seen;
    QVERIFY(hashPieces(
        torrent, scratch.filePath(QStringLiteral("progress")).toStdString(), abort, 1,
        [&](int piecesDone) { seen.push_back(piecesDone); }, HashReads::ByHashers));
    QCOMPARE(seen.back(), torrent.num_pieces());
    QVERIFY(std::any_of(seen.begin(), seen.end(),
                        [&](int done) { return done > 0 && done < torrent.num_pieces(); }));
}

void TorrentCreatorThreadTest::fileCutShortWhileHashedFails_data()
{
    QTest::addColumn<HashReads>("reads");
    // Written, so that the page cache holds it, instead of a sparse file that it does not.
    QTest::addColumn<bool>("cached");
    for (const auto &[reads, name] : kEveryRead)
        QTest::newRow(name) << reads << false;
    // What the page cache holds the hashing thread reads itself.
    QTest::newRow("cached, by device") << HashReads::ByDevice << true;
}

void TorrentCreatorThreadTest::fileCutShortWhileHashedFails()
{
    QFETCH(HashReads, reads);
    QFETCH(bool, cached);
    // Cut while the first chunks are read and not yet hashed: the reads that follow find the
    // end, and the hashing thread finds the pages it was to hash gone.
    const QString root = scratch.filePath(QStringLiteral("cut"));
    const QString source = root + QStringLiteral("/cut.mkv");
    QVERIFY(QDir().mkpath(root));
    if (cached) {
        QVERIFY(writeRandomFile(source, qint64(64) * 1024 * 1024, 9));
    } else {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(qint64(256) * 1024 * 1024));
    }
    lt::file_storage files;
    lt::add_files(files, source.toStdString());
    lt::create_torrent torrent(files, 4 * 1024 * 1024, lt::create_torrent::v1_only);
    const std::atomic_bool abort{false};
    // The torrent library puts a bus error handler of its own in place the first time it
    // reads a file, over the hashing's and ending the process for every bus error it did
    // not expect.
    {
        const QString first = scratch.filePath(QStringLiteral("cut-first/first.mkv"));
        QVERIFY(writeRandomFile(first, 5 * 1024 * 1024));
        lt::file_storage firstFiles;
        lt::add_files(firstFiles, first.toStdString());
        lt::create_torrent ours(firstFiles, 256 * 1024, lt::create_torrent::v1_only);
        const std::string base = scratch.filePath(QStringLiteral("cut-first")).toStdString();
        QVERIFY(hashPieces(ours, base, abort, 2, {}, HashReads::Mapped));
        lt::create_torrent library(firstFiles, 256 * 1024, lt::create_torrent::v1_only);
        lt::set_piece_hashes(library, base);
    }
    bool cut = false;
    const auto cutOnce = [&](int) {
        if (!std::exchange(cut, true))
            QFile::resize(source, 4096);
    };

    QString failure;
    try {
        hashPieces(torrent, root.toStdString(), abort, 1, cutOnce, reads);
    } catch (const std::runtime_error &error) {
        failure = QString::fromStdString(error.what());
    }
    QVERIFY(cut);
    QVERIFY2(failure.contains(source), qPrintable(failure));
}

namespace {

// For each page of the file, whether the page cache holds it.
std::vector<bool> cachedPages(const QString &path)
{
    QFile file(path);
    // An empty result stands for "not known". It covers a file that cannot be opened or mapped,
    // and an empty file, since mmap() refuses a length of 0.
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return {};
    const long page = ::sysconf(_SC_PAGESIZE);
    // mincore() works on addresses, hence the mapping. Mapping alone reads nothing from the file,
    // so looking at the cache does not fill it.
    void *map = ::mmap(nullptr, size_t(file.size()), PROT_READ, MAP_SHARED, file.handle(), 0);
    if (map == MAP_FAILED)
        return {};
    // One byte per page, rounded up so that a partial last page counts: 12595300 bytes in pages of
    // 4096 give 3076 entries.
    std::vector<unsigned char> resident(size_t((file.size() + page - 1) / page));
    // The outcome is stored first so that the mapping is released on failure too.
    const bool known = ::mincore(map, size_t(file.size()), resident.data()) == 0;
    ::munmap(map, size_t(file.size()));
    if (!known)
        return {};
    std::vector<bool> result;
    // Only the lowest bit has a defined meaning.
    for (const unsigned char flags : resident)
        result.push_back(flags & 1);
    return result;
}

} // namespace

void TorrentCreatorThreadTest::pageCacheKeepsWhatWasCached_data()
{
    // Which share of the movie, from its start, is in the page cache before hashing.
    QTest::addColumn<double>("cachedShare");
    QTest::addColumn<HashReads>("reads");
    QTest::addColumn<qint64>("size");
    const qint64 small = 12 * 1024 * 1024 + 4096 * 3 + 100;
    for (const auto &[reads, name] : kEveryRead) {
        QTest::addRow("cold, %s", name) << 0.0 << reads << small;
        QTest::addRow("first half cached, %s", name) << 0.5 << reads << small;
        QTest::addRow("all cached, %s", name) << 1.0 << reads << small;
    }
    // What the page cache holds read by the hashing threads, the rest by the reader, in one
    // file; in the larger one what was cached is found out as the reads go, not all at once.
    QTest::addRow("first half cached, by device") << 0.5 << HashReads::ByDevice << small;
    const qint64 large = 150 * 1024 * 1024 + 4096 * 5 + 77;
    QTest::addRow("large, first third cached, by device") << 0.33 << HashReads::ByDevice << large;
    QTest::addRow("large, first third cached, by hashers") << 0.33 << HashReads::ByHashers << large;
}

void TorrentCreatorThreadTest::pageCacheKeepsWhatWasCached()
{
    QFETCH(double, cachedShare);
    QFETCH(HashReads, reads);
    QFETCH(qint64, size);
    const QString source = scratch.filePath(QStringLiteral("cache.mkv"));
    QVERIFY(writeRandomFile(source, size, 5));
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(::fdatasync(file.handle()), 0);
        QCOMPARE(::posix_fadvise(file.handle(), 0, 0, POSIX_FADV_DONTNEED), 0);
        // No read-ahead: exactly the warmed part is cached.
        QCOMPARE(::posix_fadvise(file.handle(), 0, 0, POSIX_FADV_RANDOM), 0);
        const qint64 warm = qint64(size * cachedShare);
        QByteArray buffer(int(qMin<qint64>(warm, 1 << 20)), Qt::Uninitialized);
        for (qint64 done = 0; done < warm;) {
            const qint64 n = file.read(buffer.data(), qMin<qint64>(buffer.size(), warm - done));
            QVERIFY(n > 0);
            done += n;
        }
    }
    const std::vector<bool> before = cachedPages(source);
    if (before.empty())
        QSKIP("the page cache cannot be inspected here");
    const qint64 cachedBefore = std::count(before.begin(), before.end(), true);
    if (qAbs(cachedBefore - qint64(before.size() * cachedShare)) > qint64(before.size()) / 20)
        QSKIP("the page cache cannot be set up here (a file system that keeps files in memory?)");

    lt::file_storage files;
    lt::add_files(files, source.toStdString());
    lt::create_torrent torrent(files, 256 * 1024, lt::create_torrent::v1_only);
    const std::atomic_bool abort{false};
    QVERIFY(hashPieces(torrent, scratch.path().toStdString(), abort, 2, {}, reads));

    const std::vector<bool> after = cachedPages(source);
    QCOMPARE(after.size(), before.size());
    qint64 lost = 0;
    qint64 kept = 0;
    for (size_t i = 0; i < after.size(); ++i) {
        if (before[i] && !after[i])
            ++lost;
        if (!before[i] && after[i])
            ++kept;
    }
    // What was cached stays; what only the hashing read goes again, up to a page at the
    // border of a read.
    QCOMPARE(lost, qint64(0));
    QVERIFY2(kept <= 2,
             qPrintable(QString("%1 pages read by the hashing stayed cached").arg(kept)));

    // Whichever way each chunk was read, the pieces are the library's.
    lt::create_torrent library(files, 256 * 1024, lt::create_torrent::v1_only);
    lt::set_piece_hashes(library, scratch.path().toStdString());
    QVERIFY(torrent.generate()["info"]["pieces"].string() ==
            library.generate()["info"]["pieces"].string());
}

VEXO_TEST_MAIN(TorrentCreatorThreadTest)
#include "TorrentCreatorThreadTest.moc"
