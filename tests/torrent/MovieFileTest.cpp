/*
 * Builds small torrents from random files and checks two things on them: which file MovieInfo
 * takes for the movie and which pieces it spans, and how MovieFilePrivate turns a wanted piece
 * into piece priorities. The first needs only a parsed torrent. The second goes through one engine
 * shared by all tests, started in initTestCase: a torrent is made, opened or added, awaited until
 * its files are checked, and then moved with updateToIndex or seekToIndex. Pieces are 16 KiB
 * throughout, so the expected numbers follow from the file sizes.
 */
#include "torrent/MovieFilePrivate.h"
#include "torrent/MovieInfo.h"
#include "torrent/TorrentManager.h"

#include "TestEnvironment.h"
#include "TorrentTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <libtorrent/torrent_status.hpp>

#include <memory>

using namespace vexo::test;

// Where the movie lies inside a torrent, and the piece window of the registry entry, with
// real torrents in a real session.
class MovieFileTest : public QObject
{
    Q_OBJECT
private:
    static constexpr int kPiece = 16 * 1024;
    const QStringList movieExts{"mp4", "mkv", "avi"};
    // Declared before the engine, so that it is destroyed after it: the engine's download
    // directory lies in here.
    QTemporaryDir work;
    std::unique_ptr<TorrentManager> engine;

    QString downloads() const { return work.filePath("downloads"); }

    // Creates the files under source/ and the torrent over them; returns its path.
    QString makeTorrent(const QString &name, const QList<TorrentEntry> &entries,
                        big_number *hash = nullptr)
    {
        // An entry's own path is appended to this directory, so whole/movie.mp4 of the torrent
        // "whole" is written to source/whole/whole/movie.mp4.
        const QString source = work.filePath("source/" + name);
        // Counted up per file, so that the files of one torrent differ in content.
        quint32 seed = 1;
        for (const TorrentEntry &entry : entries)
            writeRandomFile(source + "/" + entry.first, entry.second, seed++);
        const QString torrent = work.filePath("torrents/" + name + ".torrent");
        TorrentRecipe recipe;
        recipe.pieceSize = kPiece;
        const big_number created = createTorrentFile(torrent, source, entries, recipe);
        if (hash)
            *hash = created;
        // A zero hash means that no torrent was made; the empty path passes this on to the
        // callers.
        return created.isZero() ? QString() : torrent;
    }

    // Opens a torrent for download and waits until its files were checked.
    QSharedPointer<MovieFilePrivate> openChecked(const QString &torrent, const big_number &hash)
    {
        // With an error code given, the library reports an unreadable torrent through it instead
        // of throwing.
        lt::error_code ec;
        const lt::torrent_info ti(torrent.toStdString(), ec);
        if (ec || !engine->open(ti, false).is_valid())
            return {};
        const auto entry = engine->movieFile(hash);
        if (!entry)
            return {};
        // The event loop runs during this wait, so timers and signals of the engine are still
        // served. Before the check is over, the set of pieces found on disk is incomplete and a
        // seek would start from the wrong picture.
        const bool checked = QTest::qWaitFor(
            [&] {
                const auto state = entry->handle.status().state;
                return state != lt::torrent_status::checking_files &&
                       state != lt::torrent_status::checking_resume_data;
            },
            60000);
        if (!checked)
            return {};
        return entry;
    }

    static std::vector<lt::download_priority_t> priorities(const lt::torrent_handle &handle)
    {
        return handle.get_piece_priorities();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(work.isValid());
        engine = std::make_unique<TorrentManager>(downloads(), movieExts);
        // Port 0 leaves the choice of a free port to the system, so that test programs running
        // side by side do not collide.
        QVERIFY(engine->start({0, 0}));
    }

    void cleanupTestCase() { engine.reset(); }

    void locate_data()
    {
        QTest::addColumn<QList<TorrentEntry>>("entries");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("stop");

        // 100000 bytes are 6.1 pieces of 16384, so the movie takes pieces 0 to 6; stop is one past
        // the last.
        QTest::newRow("single file")
            << QList<TorrentEntry>{{"film.mp4", 100000}} << 0 << "film.mp4" << 0 << 7;
        // The movie runs from byte 40000 to 140000 of the torrent: 40000 / 16384 = 2.4 gives first
        // 2, and 140000 / 16384 = 8.5 gives last 8 and stop 9. Piece 2 is shared with the text
        // file.
        QTest::newRow("after another file")
            << QList<TorrentEntry>{{"pack/a.txt", 40000}, {"pack/m.mkv", 100000}} << 1
            << "pack/m.mkv" << 2 << 9;
        // The movie ends exactly where piece 6 would begin, so stop must be 6 and not 7.
        QTest::newRow("ends on a piece boundary")
            << QList<TorrentEntry>{{"pack/a.txt", 2 * kPiece}, {"pack/m.mkv", 4 * kPiece}} << 1
            << "pack/m.mkv" << 2 << 6;
        QTest::newRow("upper-case suffix")
            << QList<TorrentEntry>{{"FILM.AVI", 5000}} << 0 << "FILM.AVI" << 0 << 1;
        QTest::newRow("first movie wins")
            << QList<TorrentEntry>{{"pack/x.mp4", 1000}, {"pack/y.mkv", 1000}} << 0 << "pack/x.mp4"
            << 0 << 1;
        QTest::newRow("suffix of a directory does not count")
            << QList<TorrentEntry>{{"pack/d.mp4/readme", 1000}, {"pack/z.avi", 1000}} << 1
            << "pack/z.avi" << 0 << 1;
        // Without a movie the range is empty, first and stop both 0, which makes last() -1. The
        // null path tells the test to expect the text "No Movie".
        QTest::newRow("no movie") << QList<TorrentEntry>{{"notes.txt", 1000}} << -1 << QString()
                                  << 0 << 0;
        QTest::newRow("suffix only partly matches")
            << QList<TorrentEntry>{{"film.mp4.part", 1000}} << -1 << QString() << 0 << 0;
    }

    void locate()
    {
        QFETCH(QList<TorrentEntry>, entries);
        QFETCH(int, index);
        QFETCH(QString, relativePath);
        QFETCH(int, first);
        QFETCH(int, stop);
        // The row's name serves as the torrent's name, which keeps the files of the rows apart.
        const QString torrent = makeTorrent(QTest::currentDataTag(), entries);
        QVERIFY(!torrent.isEmpty());
        lt::error_code ec;
        const auto ti = std::make_shared<const lt::torrent_info>(torrent.toStdString(), ec);
        QVERIFY(!ec);

        const MovieInfo info(ti, "/srv/media", movieExts);
        QCOMPARE(info.index, index);
        QCOMPARE(info.path(), relativePath.isNull()
                                  ? QString("No Movie")
                                  : QDir::toNativeSeparators("/srv/media/" + relativePath));
        QCOMPARE(info.first(), first);
        QCOMPARE(info.stop(), stop);
        QCOMPARE(info.last(), stop - 1);
        if (index >= 0) {
            QCOMPARE(info.size, entries.at(index).second);
            QCOMPARE(info.pieceLength, kPiece);
        }

        // The path the caller holds is kept, not copied, when it is the movie's.
        const QString known = QDir::toNativeSeparators("/srv/media/" + relativePath);
        const MovieInfo sharing(ti, "/srv/media", movieExts, known);
        QCOMPARE(sharing.path(), info.path());
        // Equal data pointers prove that both strings share one buffer. Without a movie the given
        // path is not the movie's, so the pointers have to differ. constData() is used because
        // data() could detach the string and change the pointer.
        QCOMPARE(sharing.path().constData() == known.constData(), index >= 0);
    }

    void invalidHandleHasNoMovie()
    {
        const MovieInfo info(lt::torrent_handle(), movieExts);
        QCOMPARE(info.index, -1);
        QCOMPARE(info.path(), QString("No Movie"));

        MovieFilePrivate entry(lt::torrent_handle(), movieExts);
        // Has to be announced before the call; the test fails if the warning does not come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Invalid handle!"));
        entry.seekToIndex(0);
        QCOMPARE(entry.wantIndex, 0);
    }

    void pieceWindow_data()
    {
        QTest::addColumn<int>("want");
        // The movie spans pieces 2 to 8 of 12.
        QTest::newRow("first piece of the movie") << 2;
        QTest::newRow("middle") << 5;
        QTest::newRow("last piece of the movie") << 8;
    }

    void pieceWindow()
    {
        QFETCH(int, want);
        big_number hash;
        // Made on the first row only, as is the entry below. The hash is filled in by that same
        // first call, and the later rows no longer need it.
        static const QString torrent = makeTorrent(
            "window", {{"win/pre.bin", 40000}, {"win/movie.mp4", 100000}, {"win/post.bin", 50000}},
            &hash);
        // The rows share this entry, so each starts from the window the row before it left. Going
        // from piece 2 to 5, for example, must also put piece 2 back to the default priority.
        static const QSharedPointer<MovieFilePrivate> entry = openChecked(torrent, hash);
        QVERIFY(entry);
        // 40000 + 100000 + 50000 bytes are 11.6 pieces, rounded up to 12.
        QCOMPARE(entry->pieceCount, 12);
        QCOMPARE(MovieInfo(entry->handle, movieExts).path(),
                 QDir::toNativeSeparators(downloads() + "/win/movie.mp4"));

        entry->updateToIndex(want);
        QCOMPARE(entry->wantIndex, want);
        const auto applied = priorities(entry->handle);
        QCOMPARE(int(applied.size()), 12);
        for (int piece = 0; piece < 12; ++piece) {
            // Pieces outside the movie are switched off, even where the torrent has them. Pieces 2
            // and 8 also hold bytes of the neighbouring files, but count as the movie's.
            const lt::download_priority_t expected = piece < 2 || piece > 8 ? lt::dont_download
                                                     : piece == want        ? lt::top_priority
                                                                            : lt::default_priority;
            QVERIFY2(applied[std::size_t(piece)] == expected, qPrintable(QString::number(piece)));
        }

        // Out of range is refused and changes nothing.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("out of range"));
        // One past the last valid index, 11; the call below tries the other end of the range.
        entry->updateToIndex(12);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("out of range"));
        entry->seekToIndex(-1);
        QCOMPARE(entry->wantIndex, want);
        QCOMPARE(priorities(entry->handle), applied);
    }

    void seekFindsFirstMissingPiece_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("want");
        // Pieces 0-3 and 8-9 are on disk, 4-7 are missing.
        QTest::newRow("present, missing further on") << 0 << 4;
        QTest::newRow("present, just before the gap") << 3 << 4;
        QTest::newRow("missing piece itself") << 6 << 6;
        // Pieces 8 and 9 are present, so the search goes on from piece 0 and stops at 4.
        QTest::newRow("present to the end, wraps to the start") << 8 << 4;
    }

    void seekFindsFirstMissingPiece()
    {
        QFETCH(int, start);
        QFETCH(int, want);
        // 1000 bytes short of ten pieces: still ten, the last one shorter.
        const qint64 size = 10 * kPiece - 1000;
        big_number hash;
        static const QString torrent = makeTorrent("partial", {{"partial.mp4", size}}, &hash);
        static const QSharedPointer<MovieFilePrivate> entry = [&] {
            // A copy whose pieces 4 to 7 are damaged.
            QByteArray bytes = readAll(work.filePath("source/partial/partial.mp4"));
            // Overwrites bytes 65536 to 131071, exactly pieces 4 to 7, and leaves the length as it
            // was. The zeros do not match the hashes of the random content, so the check counts
            // these pieces as missing.
            bytes.replace(4 * kPiece, 4 * kPiece, QByteArray(4 * kPiece, '\0'));
            // The file must be in place before the torrent is opened, since the check on opening
            // is what finds the six good pieces.
            QFile file(downloads() + "/partial.mp4");
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                return QSharedPointer<MovieFilePrivate>();
            file.close();
            return openChecked(torrent, hash);
        }();
        QVERIFY(entry);
        // Ten pieces less the four damaged ones. The seek depends on this set, so it waits for it.
        QTRY_COMPARE_WITH_TIMEOUT(entry->handle.status().num_pieces, 6, 60000);

        entry->seekToIndex(start);
        QCOMPARE(entry->wantIndex, want);
        QCOMPARE(priorities(entry->handle)[std::size_t(want)], lt::top_priority);
    }

    void seekChangesNothingWhenMoviePresent()
    {
        // The movie is complete, only the file after it is missing: nothing to want.
        big_number hash;
        const QString torrent = makeTorrent(
            "whole", {{"whole/movie.mp4", 4 * kPiece}, {"whole/post.bin", 2 * kPiece}}, &hash);
        QVERIFY(QDir().mkpath(downloads() + "/whole"));
        // Only the movie is copied. Both files fill whole pieces, so pieces 0 to 3 are complete
        // and 4 and 5, which belong to post.bin, are missing.
        QVERIFY(QFile::copy(work.filePath("source/whole/whole/movie.mp4"),
                            downloads() + "/whole/movie.mp4"));
        const auto entry = openChecked(torrent, hash);
        QVERIFY(entry);
        QTRY_COMPARE_WITH_TIMEOUT(entry->handle.status().num_pieces, 4, 60000);
        // Makes sure that this is not the case of a complete torrent, which
        // seekOnSeedChangesNothing covers.
        QVERIFY(!entry->handle.status().is_seeding);

        // The torrent's resumption may have sought already while its check was under way:
        // the seek is compared with what was there just before it.
        const int wantBefore = entry->wantIndex;
        const auto before = priorities(entry->handle);
        entry->seekToIndex(1);
        QCOMPARE(entry->wantIndex, wantBefore);
        QCOMPARE(priorities(entry->handle), before);
    }

    void seekOnSeedChangesNothing()
    {
        big_number hash;
        const QString torrent = makeTorrent("seed", {{"seeded.mp4", 6 * kPiece + 5}}, &hash);
        // Seeds the file where it lies, outside the download directory; the path compared below
        // shows that the entry follows it there.
        const lt::torrent_handle handle =
            engine->add(torrent, work.filePath("source/seed/seeded.mp4"));
        QVERIFY(handle.is_valid());
        const auto entry = engine->movieFile(hash);
        QVERIFY(entry);
        QCOMPARE(entry->info->path(),
                 QDir::toNativeSeparators(work.filePath("source/seed/seeded.mp4")));
        QTRY_VERIFY_WITH_TIMEOUT(handle.status().is_seeding, 30000);

        const auto before = priorities(handle);
        entry->seekToIndex(3);
        // Still the initial 0, not the 3 asked for: with each piece present there is nothing to
        // want.
        QCOMPARE(entry->wantIndex, 0);
        QCOMPARE(priorities(handle), before);
    }
};

VEXO_TEST_MAIN(MovieFileTest)
#include "MovieFileTest.moc"
