/*
 * Runs the torrent engine through whole lives, from construction over start and adding torrents to
 * shutdown, and checks what each leaves for the next. The lives are tied together by the metadata
 * directory, which holds the session state and one resume file per torrent and stays while engines
 * come and go. newEngine() plays the restarted program: it drops the running engine and builds
 * another on the same directories. File contents and modification times before and after a
 * shutdown then show what was written. Downloads are made by a second session on this machine that
 * connects to the engine's port.
 */
#include "torrent/CountryLookup.h"
#include "torrent/TorrentManager.h"

#include "TestEnvironment.h"
#include "TorrentTestSupport.h"

#include "common/AppPaths.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_flags.hpp>
#include <libtorrent/torrent_status.hpp>

#include <memory>

using namespace vexo::test;

// Session set-up, listening, shutdown and restart of the engine against real sessions on
// 127.0.0.1.
class TorrentEngineTest : public QObject
{
    Q_OBJECT
private:
    // Shared by all tests and declared before the engine, so that the engine is gone before its
    // files are removed.
    QTemporaryDir work;
    std::unique_ptr<TorrentManager> engineInUse;

    // A fresh engine on the same metadata directory; the previous one goes first.
    TorrentManager *newEngine()
    {
        // Without this the assignment below would build the new engine while the old one still
        // lived, and both would use the same metadata directory at once.
        engineInUse.reset();
        engineInUse = std::make_unique<TorrentManager>(work.filePath("downloads"),
                                                       QStringList{"mp4", "mkv", "avi"});
        return engineInUse.get();
    }

    // Lies in the application directory and not in work, so what one test's engine wrote is still
    // there for the next test.
    static QString metadataPath(const QString &name)
    {
        return applicationDir() + "/metadata/" + name;
    }
    // Looks at each timer anywhere below the engine, since the engine offers no access to its own;
    // a single running one is enough for true.
    static bool alertTimerActive(TorrentManager *engine)
    {
        const auto timers = engine->findChildren<QTimer *>();
        return std::any_of(timers.begin(), timers.end(),
                           [](const QTimer *timer) { return timer->isActive(); });
    }

private slots:
    void initTestCase() { QVERIFY(work.isValid()); }

    // Runs after each test function and each data row, so that no engine holds its port or the
    // metadata directory when the next one begins.
    void cleanup() { engineInUse.reset(); }

    void newEngineCreatesItsDirectories()
    {
        // Clears away what another run may have left, so that the directory found below was made
        // by the constructor.
        QVERIFY(!QDir(applicationDir() + "/metadata").exists() ||
                QDir(applicationDir() + "/metadata").removeRecursively());
        TorrentManager *engine = newEngine();
        QVERIFY(QDir(applicationDir() + "/metadata").exists());
        QVERIFY(QDir(work.filePath("downloads")).exists());
        QVERIFY(engine->torrentHashes().isEmpty());
        // Construction alone neither listens nor polls: port and timer stay idle until start().
        QCOMPARE(engine->listenPort(), 0);
        QVERIFY(!alertTimerActive(engine));
    }

    void listenFailsOnBusyPort()
    {
        QTcpServer blocker;
        // The system picks a free port and the blocker keeps it, so the range below is known to be
        // taken.
        QVERIFY(blocker.listen(QHostAddress::LocalHost));
        const int port = blocker.serverPort();
        TorrentManager *engine = newEngine();
        // A range of a single port leaves nowhere to move to, so start() has to report failure and
        // leave the engine as it was before.
        QVERIFY(!engine->start({port, port}));
        QCOMPARE(engine->listenPort(), 0);
        QVERIFY(!alertTimerActive(engine));
        QVERIFY(engine->addPortMapping(3200).empty());

        // Once the port is free the same range works.
        blocker.close();
        // The same engine is started again, so a failed start must not leave it unusable.
        QVERIFY(engine->start({port, port}));
        QCOMPARE(engine->listenPort(), port);
        QVERIFY(alertTimerActive(engine));
    }

    void listenMovesUpTheRange()
    {
        QTcpServer blocker;
        QVERIFY(blocker.listen(QHostAddress::LocalHost));
        const int port = blocker.serverPort();
        TorrentManager *engine = newEngine();
        QVERIFY(engine->start({port, port + 10}));
        const int bound = engine->listenPort();
        // Strictly above the first port, which the blocker still holds, and not past the end of
        // the range. Which of the ten it is depends on what else the machine runs.
        QVERIFY2(bound > port && bound <= port + 10, qPrintable(QString::number(bound)));

        // A second start on the same range keeps the socket it has.
        QVERIFY(engine->start({port, port + 10}));
        QCOMPARE(engine->listenPort(), bound);
    }

    void portMappingIsOffUnderLoopback()
    {
        TorrentManager *engine = newEngine();
        QVERIFY(engine->start({0, 0}));
        QVERIFY(engine->listenPort() > 0);
        const auto mappings = engine->addPortMapping(3200);
        QVERIFY(mappings.empty());
        // Takes back the empty list that was just returned, so a caller need not ask whether
        // anything was mapped.
        engine->deletePortMapping(mappings);
        // Read back from the running session, so these are the values in effect and not merely the
        // ones the engine asked for.
        const lt::settings_pack settings = engine->session().get_settings();
        QVERIFY(!settings.get_bool(lt::settings_pack::enable_dht));
        QVERIFY(!settings.get_bool(lt::settings_pack::enable_lsd));
        QVERIFY(!settings.get_bool(lt::settings_pack::enable_upnp));
        QVERIFY(!settings.get_bool(lt::settings_pack::enable_natpmp));
        // rfind with position 0 matches only at the start, so the first listening address must be
        // the loopback one, whatever port follows.
        QVERIFY(settings.get_str(lt::settings_pack::listen_interfaces).rfind("127.0.0.1:", 0) == 0);
    }

    void countryLookup_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("country");
        QTest::newRow("public v4") << "8.8.8.8"
                                   << "US";
        QTest::newRow("padded") << " 8.8.8.8 "
                                << "US";
        QTest::newRow("loopback") << "127.0.0.1"
                                  << "";
        // Private and loopback addresses belong to no country, and the answer is empty. The
        // comparison treats an empty and a null string as equal.
        QTest::newRow("private") << "192.168.1.1"
                                 << "";
        QTest::newRow("v6") << "::1"
                            << "";
        // Names are not resolved: only a written address can have a country.
        QTest::newRow("host name") << "localhost"
                                   << "";
        QTest::newRow("garbage") << "999.1.2.3"
                                 << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void countryLookup()
    {
        QFETCH(QString, address);
        QFETCH(QString, country);
        const CountryLookup lookup;
        // The database belongs to the system and may be absent; then there is nothing to compare,
        // and each row is skipped instead of failing.
        if (!lookup.isOpen())
            QSKIP("no GeoIP country database installed");
        QCOMPARE(lookup.countryOf(address), country);
        // The engine has to give the same answer as a lookup used directly.
        QCOMPARE(newEngine()->countryOf(address), country);
    }

    void missingCountryDatabaseMeansNoCountry()
    {
        // Names the only place to search, so an installed database cannot be found instead.
        const CountryLookup lookup(QStringList{work.filePath("absent/GeoIP.dat")});
        QVERIFY(!lookup.isOpen());
        QCOMPARE(lookup.countryOf("8.8.8.8"), QString());
    }

    void shutdownWithoutTorrentsWritesState()
    {
        // Any state file read below must then come from this shutdown.
        QFile::remove(metadataPath(".ses_state"));
        TorrentManager *engine = newEngine();
        QVERIFY(engine->start({0, 0}));
        engine->shutdown();
        // Read at once and without waiting: the file has to be complete when shutdown() returns.
        const QByteArray state = readAll(metadataPath(".ses_state"));
        QVERIFY(!state.isEmpty());
        lt::error_code ec;
        const lt::bdecode_node root = lt::bdecode(state, ec);
        QVERIFY(!ec);
        QCOMPARE(root.type(), lt::bdecode_node::dict_t);
        // The atomic writer leaves no temporary files behind.
        QCOMPARE(QDir(applicationDir() + "/metadata")
                     .entryList(QDir::Files | QDir::Hidden)
                     .filter(".ses_state")
                     .size(),
                 1);
    }

    void seededMovieDownloadsAndSurvivesRestart()
    {
        const QString movie = work.filePath("movies/first/movie.mp4");
        // With pieces of 256 KiB this makes 12 full pieces and a last one of 12345 bytes, so the
        // transfer also covers a short final piece.
        const qint64 size = 3 * 1024 * 1024 + 12345;
        QVERIFY(writeRandomFile(movie, size, 7));
        const QString torrent = work.filePath("torrents/first.torrent");
        TorrentRecipe recipe;
        recipe.pieceSize = 256 * 1024;
        const big_number hash = createTorrentFile(torrent, work.filePath("movies/first"),
                                                  {{"movie.mp4", size}}, recipe);
        QVERIFY(!hash.isZero());
        const QString hex = hashToLowerHex(hash);

        TorrentManager *engine = newEngine();
        QVERIFY(engine->start({0, 0}));
        const lt::torrent_handle seeded = engine->add(torrent, movie);
        QVERIFY(seeded.is_valid());
        QCOMPARE(engine->torrentHashes(), QList<big_number>{hash});
        // The engine keeps its own copy of the torrent file, named by the hash in lower-case hex.
        QVERIFY(QFile::exists(metadataPath(hex + ".torrent")));

        {
            // The block ends the peer's session before the engine is shut down.
            PeerSession peer;
            const QString target = work.filePath("peer");
            const lt::torrent_handle download =
                peer.download(torrent, target, engine->listenPort());
            QVERIFY(download.is_valid());
            QTRY_VERIFY_WITH_TIMEOUT(download.status().is_seeding, 120000);
            QCOMPARE(readAll(target + "/movie.mp4"), readAll(movie));
        }
        // The session counts uploads in its own time, so the total may trail the finished
        // download.
        QTRY_VERIFY_WITH_TIMEOUT(seeded.status().all_time_upload >= size, 30000);

        // A marker in the session settings shows that the saved state is read back.
        lt::settings_pack marker;
        marker.set_int(lt::settings_pack::connections_limit, 123);
        engine->session().apply_settings(marker);

        engine->shutdown();
        QVERIFY(QFile::exists(metadataPath(hex + ".resume")));
        QVERIFY(QFile::exists(metadataPath(".ses_state")));
        engine = newEngine();
        // Read before start(): the constructor already restores the saved settings.
        QCOMPARE(engine->session().get_settings().get_int(lt::settings_pack::connections_limit),
                 123);
        QVERIFY(engine->start({0, 0}));
        const lt::torrent_handle again = engine->add(torrent, movie);
        QVERIFY(again.is_valid());
        QCOMPARE(engine->torrentHashes(), QList<big_number>{hash});
        // The upload total lives only in the resume data.
        QVERIFY(again.status().all_time_upload >= size);
        QTRY_VERIFY_WITH_TIMEOUT(again.status().is_seeding, 30000);

        // The restarted engine still serves the movie.
        PeerSession peer;
        // A directory of its own, because the finished file in the first one would leave nothing
        // to download.
        const QString target = work.filePath("peer-again");
        const lt::torrent_handle download = peer.download(torrent, target, engine->listenPort());
        QTRY_VERIFY_WITH_TIMEOUT(download.status().is_seeding, 120000);
        QCOMPARE(readAll(target + "/movie.mp4"), readAll(movie));
    }

    void shutdownSavesEveryTorrent()
    {
        // More torrents than resume requests are kept in flight at once.
        TorrentManager *engine = newEngine();
        // The engine is not started in this test; adding torrents and saving their resume data
        // must work without a listening port.
        QList<big_number> hashes;
        for (int i = 0; i < 520; ++i) {
            const QString dir = work.filePath(QString("many/%1").arg(i));
            // Size and seed change with i, so no two movies are alike. Torrents with the same hash
            // would count as one and fewer than 520 would be in the session.
            QVERIFY(writeRandomFile(dir + "/movie.mp4", 1000 + i, quint32(i + 1)));
            const QString torrent = work.filePath(QString("many-torrents/%1.torrent").arg(i));
            hashes << createTorrentFile(torrent, dir, {{"movie.mp4", 1000 + i}});
            QVERIFY(engine->add(torrent, dir + "/movie.mp4").is_valid());
        }
        // Must not return before the last resume file is written, since the files are looked for
        // right after it.
        engine->shutdown();
        for (const big_number &hash : qAsConst(hashes))
            QVERIFY(QFile::exists(metadataPath(hashToLowerHex(hash) + ".resume")));
    }

    // What a run does to a published movie's resume file at shutdown: an unchanged seed keeps
    // its file byte for byte (thousands of them would otherwise be rewritten at every
    // shutdown), anything the resume data records gets written.
    void shutdownSavesOnlyChangedResumeData_data()
    {
        QTest::addColumn<QString>("during");
        QTest::addColumn<bool>("rewritten");
        QTest::newRow("nothing happens") << "nothing" << false;
        QTest::newRow("published during the run") << "added" << true;
        QTest::newRow("uploaded to a peer") << "upload" << true;
        QTest::newRow("paused") << "pause" << true;
    }

    // Takes three runs of the engine. The first leaves resume files behind, the second does what
    // the row names and shuts down, and the third loads the result. Modification times set back
    // between the first two runs show which files the second one wrote.
    void shutdownSavesOnlyChangedResumeData()
    {
        QFETCH(QString, during);
        QFETCH(bool, rewritten);
        const QString name = "changed-" + during;
        const QString movie = work.filePath(name + "/movie.mkv");
        const qint64 size = 300 * 1024 + 77;
        QVERIFY(writeRandomFile(movie, size, 11));
        const QString torrent = work.filePath(name + ".torrent");
        const big_number hash =
            createTorrentFile(torrent, work.filePath(name), {{"movie.mkv", size}});
        QVERIFY(!hash.isZero());
        const QString resume = metadataPath(hashToLowerHex(hash) + ".resume");
        // An unrelated seed that stays idle throughout shares the session.
        const QString idleMovie = work.filePath("idle/movie.mkv");
        QVERIFY(writeRandomFile(idleMovie, 5000, 12));
        const QString idleTorrent = work.filePath("idle.torrent");
        const big_number idleHash =
            createTorrentFile(idleTorrent, work.filePath("idle"), {{"movie.mkv", 5000}});
        const QString idleResume = metadataPath(hashToLowerHex(idleHash) + ".resume");

        TorrentManager *engine = newEngine();
        QVERIFY(engine->start({0, 0}));
        // In this row the movie first appears in the second run, so the first must leave no resume
        // file for it.
        if (during != "added")
            QVERIFY(engine->add(torrent, movie).is_valid());
        QVERIFY(engine->add(idleTorrent, idleMovie).is_valid());
        engine->shutdown();
        QCOMPARE(QFile::exists(resume), during != "added");
        QVERIFY(QFile::exists(idleResume));

        // Old enough that a rewrite cannot leave the same time behind.
        const QDateTime old(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
        for (const QString &path : {resume, idleResume}) {
            QFile file(path);
            if (file.open(QIODevice::ReadWrite))
                QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
        }
        // Kept for a comparison byte by byte: in the unchanged case neither time nor content may
        // differ.
        const QByteArray before = readAll(resume);
        const QByteArray idleBefore = readAll(idleResume);

        engine = newEngine();
        QVERIFY(engine->start({0, 0}));
        const lt::torrent_handle handle = engine->add(torrent, movie);
        const lt::torrent_handle idle = engine->add(idleTorrent, idleMovie);
        QVERIFY(handle.is_valid() && idle.is_valid());
        QTRY_VERIFY_WITH_TIMEOUT(handle.status().is_seeding && idle.status().is_seeding, 30000);
        // The session asks for new resume data of every complete torrent it loads, changed or
        // not; the engine must tell the two apart.
        QTRY_VERIFY_WITH_TIMEOUT(idle.status().need_save_resume, 30000);
        // Runs only after both seeds are up and the idle one is marked as needing a save. Without
        // that wait the shutdown could come before the mark, and the idle file would be kept for
        // the wrong reason.
        if (during == "upload") {
            PeerSession peer;
            const lt::torrent_handle download =
                peer.download(torrent, work.filePath(name + "-peer"), engine->listenPort());
            QTRY_VERIFY_WITH_TIMEOUT(download.status().is_seeding, 120000);
            // The peer may be done before the engine's side has counted the upload, and this count
            // is the change the row is about.
            QTRY_VERIFY_WITH_TIMEOUT(handle.status().total_payload_upload >= size, 30000);
        } else if (during == "pause") {
            // Taken out of the automatic management first, since the session may otherwise resume
            // a torrent it manages by itself.
            handle.unset_flags(lt::torrent_flags::auto_managed);
            handle.pause();
            // pause() only sends a request to the session's thread, so the flag shows up a little
            // later.
            QTRY_VERIFY(handle.status().flags & lt::torrent_flags::paused);
        }
        engine->shutdown();

        QVERIFY(QFile::exists(resume));
        // Compared with the artificial date: any write during the shutdown would have replaced it
        // with the present time.
        QCOMPARE(QFileInfo(resume).lastModified() != old, rewritten);
        if (!rewritten)
            QCOMPARE(readAll(resume), before);
        // The idle seed keeps its file in each row, also when the other torrent in the same
        // session is saved.
        QCOMPARE(QFileInfo(idleResume).lastModified(), old);
        QCOMPARE(readAll(idleResume), idleBefore);

        // The next start seeds both from what was kept, without checking the files again.
        engine = newEngine();
        QVERIFY(engine->start({0, 0}));
        const lt::torrent_handle again = engine->add(torrent, movie);
        const lt::torrent_handle idleAgain = engine->add(idleTorrent, idleMovie);
        QTRY_VERIFY_WITH_TIMEOUT(again.status().is_seeding && idleAgain.status().is_seeding, 30000);
        // Each piece counts as present, so the kept resume data was enough for both torrents.
        for (const lt::torrent_handle &h : {again, idleAgain})
            QCOMPARE(h.status().num_pieces, h.torrent_file()->num_pieces());
        engine->shutdown();
        // The rows make their movie with the same name, size and seed, so a file left here could
        // be found again by a later row, and "added" expects none after its first run.
        QVERIFY(QFile::remove(resume));
    }

    // Seeds loaded in a batch start at once but join the session's queue of auto-managed
    // torrents only when the last one is in, so that the session does not rank the queue
    // again every second while the additions go on. A seed held meanwhile stays out of it,
    // and the unchanged ones keep their resume files at shutdown.
    void batchSeedsJoinTheQueueOnceAllAreIn()
    {
        // What a seed needs to be added again in the second run, along with the resume file to
        // look at afterwards.
        struct Seed
        {
            QString torrent;
            QString movie;
            big_number hash;
            QString resume;
        };
        QList<Seed> seeds;
        TorrentManager *engine = newEngine();
        QVERIFY(engine->start({0, 0}));
        for (int i = 0; i < 4; ++i) {
            const QString dir = work.filePath(QString("batch/%1").arg(i));
            // Hash and resume path stay empty at first: the path is derived from the hash, which
            // is known only once the torrent is made.
            Seed seed{
                work.filePath(QString("batch-%1.torrent").arg(i)), dir + "/movie.mkv", {}, {}};
            QVERIFY(writeRandomFile(seed.movie, 20000 + i, quint32(40 + i)));
            seed.hash = createTorrentFile(seed.torrent, dir, {{"movie.mkv", 20000 + i}});
            seed.resume = metadataPath(hashToLowerHex(seed.hash) + ".resume");
            QVERIFY(engine->add(seed.torrent, seed.movie).is_valid());
            seeds << seed;
        }
        // This first run exists to leave a resume file for each of the four, whose dates are then
        // set back.
        engine->shutdown();
        const QDateTime old(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
        for (const Seed &seed : seeds) {
            QFile file(seed.resume);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
        }

        engine = newEngine();
        QVERIFY(engine->start({0, 0}));
        // Hands over one batch and returns once the engine reports it settled, or false after 30
        // seconds. It captures the pointer to the engine made just above, so it must not be used
        // after another newEngine().
        const auto addBatch = [engine](const QList<Seed> &batch) {
            std::vector<SeedRequest> requests;
            for (const Seed &seed : batch)
                requests.push_back(engine->prepareSeed(seed.torrent, seed.movie, {"mkv"}));
            // Connected before the batch is handed over, so that the signal cannot come before
            // anyone listens; wait() then runs the event loop until it arrives.
            QSignalSpy settled(engine, &TorrentManager::seedsSettled);
            engine->addSeeds(std::move(requests));
            return settled.wait(30000);
        };
        // Asks the session anew at each call, which is what lets the retrying checks below see a
        // change.
        const auto flagsOf = [engine](const Seed &seed) {
            return engine->handle(seed.hash).status().flags;
        };
        // The roles of the four: seed 0 is held, 1 and 2 are ordinary, and 3 comes after the
        // batches are declared finished.
        const Seed held = seeds.at(0);
        const Seed late = seeds.at(3);
        QVERIFY(addBatch(seeds.mid(0, 2)));
        // A second batch, because a settled batch alone must not open the queue: after both, the
        // three seeds run but are not yet managed.
        QVERIFY(addBatch(seeds.mid(2, 1)));
        for (const Seed &seed : seeds.mid(0, 3)) {
            QVERIFY(!(flagsOf(seed) & lt::torrent_flags::auto_managed));
            // Not paused either: the seeds already run although the queue does not know them.
            QVERIFY(!(flagsOf(seed) & lt::torrent_flags::paused));
        }
        // Comes before finishSeeding(), which lets the waiting seeds into the queue; the held one
        // has to be left out of that.
        engine->holdSeed(held.hash);
        engine->finishSeeding();
        for (const Seed &seed : seeds.mid(1, 2))
            QTRY_VERIFY(flagsOf(seed) & lt::torrent_flags::auto_managed);
        // Looked at only after the other two have joined, so the held seed had its chance to be
        // taken along by mistake.
        QVERIFY(!(flagsOf(held) & lt::torrent_flags::auto_managed));
        QVERIFY(flagsOf(held) & lt::torrent_flags::paused);
        // One handed over after the last joins the queue as soon as it is in.
        QVERIFY(addBatch({late}));
        QTRY_VERIFY(flagsOf(late) & lt::torrent_flags::auto_managed);
        // The files may be compared only once these seeds are up, as a shutdown in the middle of
        // loading would prove nothing about unchanged ones.
        for (const Seed &seed : seeds.mid(1))
            QTRY_VERIFY_WITH_TIMEOUT(engine->handle(seed.hash).status().is_seeding, 30000);

        engine->shutdown();
        // Being held is a change that the resume data records, so this file is written anew while
        // the other three, the late one included, keep their old date.
        QVERIFY(QFileInfo(held.resume).lastModified() != old);
        for (const Seed &seed : seeds.mid(1))
            QCOMPARE(QFileInfo(seed.resume).lastModified(), old);
    }

    void damagedSessionStateIsIgnored_data()
    {
        QTest::addColumn<QByteArray>("state");
        // The length is given explicitly: two control bytes and 18 characters of text.
        QTest::newRow("garbage") << QByteArray("\x01\x02not bencode at all", 20);
        // Breaks off inside the number, with neither the integer nor the two dictionaries closed.
        QTest::newRow("truncated") << QByteArray("d8:settingsd17:connections_limiti1");
        // Valid bencode, but the root is the integer 42, in which no settings can be looked up.
        QTest::newRow("not a dictionary") << QByteArray("i42e");
        // A well-formed dictionary whose entries have the wrong kinds: settings is an integer and
        // dht a list.
        QTest::newRow("wrong types") << QByteArray("d8:settingsi5e3:dhtl4:spamee");
        // One byte over eight million, each opening a further dictionary that is never closed.
        QTest::newRow("oversized") << QByteArray(8000001, 'd');
        QTest::newRow("empty") << QByteArray();
    }

    void damagedSessionStateIsIgnored()
    {
        QFETCH(QByteArray, state);
        QFile file(metadataPath(".ses_state"));
        // Replaces the state an earlier engine saved. No engine is alive at this point, so nothing
        // writes the file again before the next one reads it.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(state), qint64(state.size()));
        file.close();

        TorrentManager *engine = newEngine();
        // The library's default shows that nothing of the damaged file was taken over; the state
        // of an earlier test may have held 123 here.
        QCOMPARE(engine->session().get_settings().get_int(lt::settings_pack::connections_limit),
                 lt::default_settings().get_int(lt::settings_pack::connections_limit));
        // Ignoring the file is not enough: the engine must also start and shut down as usual.
        QVERIFY(engine->start({0, 0}));
        engine->shutdown();
    }
};

// The macro sets up the application directory before it creates the test object, so each engine
// finds its metadata directory inside the fresh one.
VEXO_TEST_MAIN(TorrentEngineTest)
#include "TorrentEngineTest.moc"
