/*
 * Drives one TorrentManager through adding, batch seeding, opening from links and files, fetching
 * metadata over HTTP, and removal. Results are checked in three places: the engine's registry
 * (handle, torrentHashes), the session behind it (find), and the files in the metadata directory.
 * The engine is created once and shared by the tests, so torrents left by one are still there for
 * the next; the list checks therefore compare with a snapshot or look for one hash. publish makes
 * a new movie and torrent for a test to work on. Removal is confirmed later than it is asked for,
 * so awaitRemoval must run before the same torrent is added or opened again.
 */
#include "torrent/AlertDispatcher.h"
#include "torrent/EngineHash.h"
#include "torrent/MetadataFiles.h"
#include "torrent/TorrentLinkText.h"
#include "torrent/TorrentManager.h"

#include "TestEnvironment.h"
#include "TorrentTestSupport.h"

#include "common/AppPaths.h"

#include <QApplication>
#include <QFile>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <memory>
#include <set>

using namespace vexo::test;

namespace {

// Answers every GET with the same body, once per connection, and remembers the paths.
class OneBodyHttpServer : public QTcpServer
{
public:
    // The lambdas write this->body because plain body would name the constructor's parameter,
    // which has been moved from and is not captured.
    explicit OneBodyHttpServer(QByteArray body) : body(std::move(body))
    {
        // One signal may stand for several waiting connections, so the loop takes them until none
        // is left.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    request += socket->readAll();
                    // A request may arrive in pieces; nothing is answered until the blank line
                    // that ends the HTTP header has come in.
                    if (!request.contains("\r\n\r\n"))
                        return;
                    // The second word of the request line is the path: "GET /x/TORRENT HTTP/1.1"
                    // gives "/x/TORRENT". value(1) yields an empty string instead of failing when
                    // there is no second word.
                    paths << QString::fromLatin1(request.split(' ').value(1));
                    request.clear();
                    // Content-Length lets the client tell a complete body from a cut one, and
                    // Connection: close announces the disconnect that follows.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: " +
                                  QByteArray::number(this->body.size()) +
                                  "\r\nConnection: close\r\n\r\n" + this->body);
                    // Qt sends what is still buffered before it closes, so the body is not lost;
                    // the disconnected signal then deletes the socket.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    // Request paths in order of arrival; metadataOverHttp reads the first one to see which address
    // the engine asked for.
    QStringList paths;

private:
    QByteArray body;
    // Header bytes gathered so far. The buffer belongs to the server and not to a socket, so
    // requests are expected one after another.
    QByteArray request;
};

// Builds a link that carries only the hash and a display name, with no trackers and no metadata.
// openUriMagnet cuts off its first 7 characters, "magnet:", so the link must keep starting that
// way.
QString magnetOf(const big_number &hash)
{
    return "magnet:?xt=urn:btih:" + hashToHex(hash) + "&dn=movie.mp4";
}

} // namespace

// The registry of the engine: adding, opening and removing torrents and the files the
// engine keeps for them, against a real session on 127.0.0.1.
class TorrentRegistryTest : public QObject
{
    Q_OBJECT
private:
    // Declared before the engine, so that the directory outlives it: members are destroyed in
    // reverse order.
    QTemporaryDir work;
    std::unique_ptr<TorrentManager> engine;
    // Number of the last published movie. It goes into the paths, the size and the random seed,
    // which keeps the torrents apart.
    int serial = 0;

    // Path of a file the engine keeps for a torrent. The name is the hash in lower-case hex, and
    // the suffix brings its own dot, as in ".torrent" or ".resume".
    static QString metadataPath(const big_number &hash, const char *suffix)
    {
        return applicationDir() + "/metadata/" + hashToLowerHex(hash) + suffix;
    }

    // What a test needs to know about one published movie. The hash keeps its default value when
    // the movie file could not be written, and no torrent is made then.
    struct Published
    {
        QString torrent;
        QString movie;
        big_number hash;
    };

    // A fresh movie with its torrent; every call gives a different torrent.
    Published publish(const QString &fileName = "movie.mp4", const TorrentRecipe &recipe = {})
    {
        // The first call gives movies/1/movie.mp4 with 100001 bytes and torrents/1.torrent, the
        // second movies/2/movie.mp4 with 100002 bytes. A directory for each movie lets them share
        // a file name.
        const QString dir = work.filePath(QString("movies/%1").arg(++serial));
        Published result;
        result.movie = dir + "/" + fileName;
        result.torrent = work.filePath(QString("torrents/%1.torrent").arg(serial));
        const qint64 size = 100000 + serial;
        if (writeRandomFile(result.movie, size, quint32(serial)))
            result.hash = createTorrentFile(result.torrent, dir, {{fileName, size}}, recipe);
        return result;
    }

    // Waits until the session dropped the torrent and the engine saw the confirmation.
    void awaitRemoval(const big_number &hash)
    {
        // A timeout marks the test as failed but by default returns only from this helper, so the
        // calling test goes on to its next line.
        QTRY_VERIFY_WITH_TIMEOUT(!engine->find(hash).is_valid(), 30000);
        // The session dropping the torrent and the engine learning of it are two separate events.
        // Handling the waiting alerts here lets the caller add the same hash again right away,
        // without depending on when the engine would next get to them.
        engine->findChild<AlertDispatcher *>()->dispatch();
    }

    // Replaces the file's content. It has to return void, because QVERIFY and QCOMPARE leave the
    // function with a plain return.
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(work.isValid());
        // These extensions decide what counts as a movie; notes.txt in the later tests is
        // deliberately not among them.
        engine = std::make_unique<TorrentManager>(work.filePath("downloads"),
                                                  QStringList{"mp4", "mkv", "avi"});
        QVERIFY(engine->start({0, 0}));
    }

    // Ends the engine while the temporary directory still exists, since its torrents have their
    // files in there.
    void cleanupTestCase() { engine.reset(); }

    // Adding a torrent a second time gives back the handle of the first and leaves the list of
    // hashes unchanged. The torrent is not removed at the end, so later tests find it in the
    // engine.
    void addTwiceKeepsTheFirstHandle()
    {
        const Published movie = publish();
        QVERIFY(!movie.hash.isZero());
        const lt::torrent_handle first = engine->add(movie.torrent, movie.movie);
        QVERIFY(first.is_valid());
        QCOMPARE(engine->handle(movie.hash), first);
        const QList<big_number> hashes = engine->torrentHashes();
        QVERIFY(hashes.contains(movie.hash));
        QVERIFY(QFile::exists(metadataPath(movie.hash, ".torrent")));

        QCOMPARE(engine->add(movie.torrent, movie.movie), first);
        QCOMPARE(engine->torrentHashes(), hashes);
        QCOMPARE(engine->find(movie.hash), first);
        // A hash that was never added gives an invalid handle, not an error.
        QCOMPARE(engine->handle(big_number()), lt::torrent_handle());
    }

    void addRefusesBadInput_data()
    {
        QTest::addColumn<QString>("kind");
        // Beginning of the warning expected for the row. Damaged content of whatever sort shares
        // one text, while a missing file is named by its role.
        QTest::addColumn<QString>("warning");
        QTest::newRow("missing torrent") << "missing torrent"
                                         << "Torrent not exist:";
        QTest::newRow("missing movie") << "missing movie"
                                       << "Storage not exist:";
        QTest::newRow("garbled torrent") << "garbled"
                                         << "Invalied torrent: ";
        QTest::newRow("empty torrent") << "empty"
                                       << "Invalied torrent: ";
        QTest::newRow("oversized torrent") << "oversized"
                                           << "Invalied torrent: ";
        QTest::newRow("truncated torrent") << "truncated"
                                           << "Invalied torrent: ";
    }

    void addRefusesBadInput()
    {
        QFETCH(QString, kind);
        QFETCH(QString, warning);
        // The hash is that of the intact torrent, taken before the damage, so the last check shows
        // that nothing got into the session under it.
        Published movie = publish();
        // Read before the branches change the path or the content, because two of them build their
        // damaged file from it.
        const QByteArray good = readAll(movie.torrent);
        if (kind == "missing torrent")
            movie.torrent += ".absent";
        else if (kind == "missing movie")
            movie.movie += ".absent";
        else if (kind == "garbled")
            writeFile(movie.torrent, QByteArray("d4:infod6:lengthi-5e"));
        else if (kind == "empty")
            writeFile(movie.torrent, QByteArray());
        else if (kind == "oversized")
            writeFile(movie.torrent, good + QByteArray(kMaxMetadataFileSize, ' '));
        else if (kind == "truncated")
            writeFile(movie.torrent, good.left(good.size() / 2));
        const QList<big_number> before = engine->torrentHashes();

        // The pattern may match anywhere in the message, so text after the fixed prefix does not
        // matter. The test also fails when the warning never comes, which proves that the refusal
        // had the expected reason.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
        QVERIFY(!engine->add(movie.torrent, movie.movie).is_valid());
        QCOMPARE(engine->torrentHashes(), before);
        QVERIFY(!engine->find(movie.hash).is_valid());
    }

    // The metadata directory's copy is what players are handed; it must follow the .torrent
    // file even when an outdated copy has the same size, and is left alone when current.
    void metadataCopyFollowsTheTorrentFile_data()
    {
        QTest::addColumn<QString>("copy");
        QTest::newRow("no copy") << "none";
        QTest::newRow("older copy of the same size") << "older same size";
        QTest::newRow("newer copy of another size") << "other size";
        QTest::newRow("current copy") << "current";
    }

    void metadataCopyFollowsTheTorrentFile()
    {
        QFETCH(QString, copy);
        const Published movie = publish();
        const QByteArray metainfo = readAll(movie.torrent);
        const QString copyPath = metadataPath(movie.hash, ".torrent");
        // Makes sure the "none" row starts without a copy and the other rows start from the one
        // they write themselves.
        QFile::remove(copyPath);
        if (copy == "older same size" || copy == "current") {
            QByteArray bytes = metainfo;
            if (copy == "older same size")
                bytes[0] = 'x'; // what an edited tracker list of the same length leaves
            writeFile(copyPath, bytes);
            // Qt can set a file's time only while it is open. ReadWrite does not truncate, so the
            // bytes just written stay.
            QFile file(copyPath);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Older than the .torrent file, or written after it.
            const qint64 shift = copy == "current" ? 3600 : -3600;
            // The time is set relative to the .torrent file, one hour before or after it. Both
            // files were written moments apart, so without the shift their order could be too
            // close to tell.
            QVERIFY(file.setFileTime(QFileInfo(movie.torrent).lastModified().addSecs(shift),
                                     QFileDevice::FileModificationTime));
        } else if (copy == "other size") {
            // This copy was written last and so is not older than the .torrent file; its extra 7
            // bytes are what gives it away.
            writeFile(copyPath, metainfo + "padding");
        }
        const QDateTime copyTime = QFileInfo(copyPath).lastModified();

        QVERIFY(engine->add(movie.torrent, movie.movie).is_valid());
        QCOMPARE(readAll(copyPath), metainfo);
        // The content would be the same after a rewrite as well, so only the unchanged time shows
        // that a current copy was left alone.
        if (copy == "current")
            QCOMPARE(QFileInfo(copyPath).lastModified(), copyTime);
    }

    void torrentWithoutMovieIsSeededUnregistered()
    {
        const Published other = publish("notes.txt");
        // A plain string has to match the whole message, unlike the patterns used elsewhere.
        QTest::ignoreMessage(QtWarningMsg, "Can't find movie in: ");
        const lt::torrent_handle handle = engine->add(other.torrent, other.movie);
        QVERIFY(handle.is_valid());
        // The session seeds the torrent, so find knows it, but the engine does not list it because
        // it holds no file with a movie extension.
        QVERIFY(!engine->torrentHashes().contains(other.hash));
        QCOMPARE(engine->find(other.hash), handle);

        // Removal goes through the session lookup.
        engine->remove(other.hash);
        awaitRemoval(other.hash);
    }

    // Seeds handed over in one batch without waiting: each is registered once the session
    // confirms it, duplicates and torrents already there are left alone, and a removal
    // asked for before the confirmation still takes the torrent out.
    void addSeedsRegistersOnConfirmation_data()
    {
        // The queue size is the only difference between the rows: both must end with the same
        // torrents registered.
        QTest::addColumn<int>("alertQueueSize");
        QTest::newRow("every confirmation arrives") << 100000;
        // Most confirmations are dropped: the engine finds the torrents in the session.
        QTest::newRow("confirmations lost") << 1;
    }

    void addSeedsRegistersOnConfirmation()
    {
        QFETCH(int, alertQueueSize);
        const QStringList exts{"mp4"};
        // Earlier tests leave torrents behind, so the expected list is built on this snapshot and
        // the test ends by returning to it.
        const QList<big_number> before = engine->torrentHashes();
        const Published registered = publish();
        QVERIFY(engine->add(registered.torrent, registered.movie).is_valid());
        QList<Published> movies;
        for (int i = 0; i < 5; ++i)
            movies << publish();
        const Published noMovie = publish("notes.txt");
        const Published removedEarly = publish();

        std::vector<SeedRequest> requests;
        for (const Published &movie : movies)
            requests.push_back(engine->prepareSeed(movie.torrent, movie.movie, exts));
        // From here on come the special cases: a duplicate within the batch, a torrent already
        // registered, one without a movie, one that is removed early and one whose movie file is
        // missing.
        requests.push_back(engine->prepareSeed(movies.first().torrent, movies.first().movie, exts));
        requests.push_back(engine->prepareSeed(registered.torrent, registered.movie, exts));
        requests.push_back(engine->prepareSeed(noMovie.torrent, noMovie.movie, exts));
        requests.push_back(engine->prepareSeed(removedEarly.torrent, removedEarly.movie, exts));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Storage not exist:"));
        requests.push_back(engine->prepareSeed(movies.last().torrent, "/absent/movie.mp4", exts));
        // The invalid request stays in the batch on purpose: addSeeds has to pass over it without
        // counting it.
        QVERIFY(!requests.back().isValid());

        lt::settings_pack queue;
        queue.set_int(lt::settings_pack::alert_queue_size, alertQueueSize);
        // Only the values set in the pack change; the session's other settings stay as they are.
        engine->session().apply_settings(queue);
        // The spy has to exist before addSeeds, so that the signal cannot be missed.
        QSignalSpy settled(engine.get(), &TorrentManager::seedsSettled);
        QTest::ignoreMessage(QtWarningMsg, "Can't find movie in: ");
        // The batch holds ten requests. The duplicate, the registered torrent and the invalid one
        // drop out, which leaves 7 pending: five movies, the one without a movie and the one
        // removed early.
        engine->addSeeds(std::move(requests));
        // One request per torrent that is not in the engine yet.
        QCOMPARE(engine->pendingSeedCount(), int(movies.size()) + 2);
        // addSeeds returns before the session has confirmed anything, so the registry does not
        // know the first movie yet.
        QVERIFY(!engine->handle(movies.first().hash).is_valid());
        engine->remove(removedEarly.hash);
        // Waiting runs the event loop, which lets the engine work through the batch. The signal
        // must come even when most confirmations were dropped.
        QVERIFY(settled.wait(30000));
        QCOMPARE(engine->pendingSeedCount(), 0);
        lt::settings_pack normal;
        normal.set_int(lt::settings_pack::alert_queue_size, 100000);
        // The queue size belongs to the shared session; left at 1 it would make later tests lose
        // alerts too.
        engine->session().apply_settings(normal);

        for (const Published &movie : movies) {
            const lt::torrent_handle handle = engine->handle(movie.hash);
            QVERIFY(handle.is_valid());
            QCOMPARE(engine->find(movie.hash), handle);
            QVERIFY(QFile::exists(metadataPath(movie.hash, ".torrent")));
            QTRY_COMPARE_WITH_TIMEOUT(handle.status().state, lt::torrent_status::seeding, 30000);
        }
        QVERIFY(engine->handle(registered.hash).is_valid());
        QVERIFY(engine->find(noMovie.hash).is_valid());
        // Every registered movie once, in hash order; neither the torrent without a movie
        // nor the one removed on its way.
        QList<big_number> expected = before;
        for (const Published &movie : movies + QList<Published>{registered})
            expected << movie.hash;
        // torrentHashes answers in hash order, while the movies were appended in the order they
        // were published.
        std::sort(expected.begin(), expected.end());
        QCOMPARE(engine->torrentHashes(), expected);
        awaitRemoval(removedEarly.hash);
        QVERIFY(!engine->find(removedEarly.hash).is_valid());

        // Takes out everything this row added, so that the second row starts from the same list.
        for (const Published &movie : movies + QList<Published>{registered, noMovie}) {
            engine->remove(movie.hash);
            awaitRemoval(movie.hash);
        }
        QCOMPARE(engine->torrentHashes(), before);
    }

    void removeDeletesMetadataFiles_data()
    {
        QTest::addColumn<bool>("withResume");
        QTest::newRow("with resume file") << true;
        QTest::newRow("never had a resume file") << false;
    }

    void removeDeletesMetadataFiles()
    {
        QFETCH(bool, withResume);
        const Published movie = publish();
        QVERIFY(engine->add(movie.torrent, movie.movie).is_valid());
        // A small well-formed dictionary is enough, since only the existence of the file matters.
        // It is written after add, so it plays no part in loading the torrent.
        if (withResume)
            writeFile(metadataPath(movie.hash, ".resume"), "d1:ai1ee");
        QVERIFY(QFile::exists(metadataPath(movie.hash, ".torrent")));

        engine->remove(movie.hash);
        // Checked without waiting: the files and the registry entry are gone as soon as remove
        // returns, although the session is still letting go of the torrent.
        QVERIFY(!QFile::exists(metadataPath(movie.hash, ".torrent")));
        QVERIFY(!QFile::exists(metadataPath(movie.hash, ".resume")));
        QVERIFY(!engine->torrentHashes().contains(movie.hash));
        QVERIFY(!engine->handle(movie.hash).is_valid());
        // Publishing the movie again must wait until the session let go of it.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Torrent removing\\.\\.\\."));
        // This comes before awaitRemoval has passed on the confirmation, so the engine still holds
        // the hash as being removed and answers with an invalid handle.
        QVERIFY(!engine->add(movie.torrent, movie.movie).is_valid());
        awaitRemoval(movie.hash);
        // Removal keeps the data unless asked otherwise.
        QVERIFY(QFile::exists(movie.movie));
        const lt::torrent_handle again = engine->add(movie.torrent, movie.movie);
        QVERIFY(again.is_valid());
        QCOMPARE(engine->handle(movie.hash), again);
        engine->remove(movie.hash);
        awaitRemoval(movie.hash);
    }

    // Covers the same life cycle through open, which takes parsed torrent information instead of a
    // file path. While a removal is under way, a second remove only warns and open is refused;
    // after the confirmation, open works again.
    void removeTwiceThenOpenAfterConfirmation()
    {
        const Published movie = publish();
        lt::error_code ec;
        const lt::torrent_info ti(movie.torrent.toStdString(), ec);
        QVERIFY(!ec);
        const lt::torrent_handle opened = engine->open(ti, true);
        QVERIFY(opened.is_valid());
        QVERIFY(engine->torrentHashes().contains(movie.hash));
        // Opening a torrent that is already registered gives back its handle, unlike openUri,
        // which refuses a magnet link still waiting for metadata.
        QCOMPARE(engine->open(ti, true), opened);

        engine->remove(movie.hash);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Torrent removing\\.\\.\\."));
        engine->remove(movie.hash);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Torrent removing\\.\\.\\."));
        QVERIFY(!engine->open(ti, true).is_valid());

        awaitRemoval(movie.hash);
        const lt::torrent_handle reopened = engine->open(ti, true);
        QVERIFY(reopened.is_valid());
        QVERIFY(engine->torrentHashes().contains(movie.hash));
        QVERIFY(QFile::exists(metadataPath(movie.hash, ".torrent")));
        engine->remove(movie.hash);
        awaitRemoval(movie.hash);
    }

    void removeWithFilesDeletesDownload()
    {
        const Published movie = publish();
        // Puts the finished movie where the engine expects a download, so there is a file for the
        // removal to delete. The published original lies in another directory.
        QFile::copy(movie.movie, work.filePath("downloads/movie.mp4"));
        lt::error_code ec;
        const lt::torrent_info ti(movie.torrent.toStdString(), ec);
        QVERIFY(engine->open(ti, false).is_valid());
        // With false as the second argument no copy is kept in the metadata directory; the test
        // before this one passes true and finds the copy there.
        QVERIFY(!QFile::exists(metadataPath(movie.hash, ".torrent")));
        engine->remove(movie.hash, RemoveFlag::DeleteFiles);
        awaitRemoval(movie.hash);
        // The torrent leaves the session before its files are necessarily gone, so the deletion is
        // waited for separately.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(work.filePath("downloads/movie.mp4")), 30000);
    }

    void openUriMagnet_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("tail");
        QTest::addColumn<QString>("webSeed");
        QTest::newRow("lower case") << "magnet:"
                                    << ""
                                    << "";
        QTest::newRow("capitals") << "MAGNET:"
                                  << ""
                                  << "";
        QTest::newRow("mixed case") << "Magnet:"
                                    << ""
                                    << "";
        QTest::newRow("http seed") << "magnet:"
                                   << "&http_seed=http://127.0.0.1:9/%1/movie.mp4"
                                   << "http://127.0.0.1:9/%1/movie.mp4";
        // The seed address runs to the end of the link, so "&b=2" belongs to it and is not read as
        // a further magnet parameter. Anything else in the link has to stand before http_seed.
        QTest::newRow("http seed keeps what follows")
            << "magnet:"
            << "&http_seed=http://127.0.0.1:9/%1/movie.mp4?a=1&b=2"
            << "http://127.0.0.1:9/%1/movie.mp4?a=1&b=2";
    }

    void openUriMagnet()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, tail);
        QFETCH(QString, webSeed);
        const Published movie = publish();
        const QString hex = hashToHex(movie.hash);
        // mid(7) drops "magnet:" so that the row's own spelling of the scheme can take its place.
        // An empty tail skips arg, because Qt warns when a string has no place marker to fill.
        const QString link =
            prefix + magnetOf(movie.hash).mid(7) + (tail.isEmpty() ? tail : tail.arg(hex));

        const lt::torrent_handle handle = engine->openUri(link);
        QVERIFY(handle.is_valid());
        QCOMPARE(fromEngineHash(handle.info_hashes().v1), movie.hash);
        std::set<std::string> expected;
        if (!webSeed.isEmpty())
            expected.insert(webSeed.arg(hex).toStdString());
        // Compares the whole set, so a row without a seed also proves that none was made up.
        QCOMPARE(handle.url_seeds(), expected);
        // Without metadata the torrent is not registered, and opening it again is refused.
        QVERIFY(!engine->torrentHashes().contains(movie.hash));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Torrent adding\\.\\.\\."));
        QVERIFY(!engine->openUri(link).is_valid());

        // Removing a torrent still waiting for metadata lets it be opened again.
        engine->remove(movie.hash);
        awaitRemoval(movie.hash);
        QVERIFY(engine->openUri(link).is_valid());
        engine->remove(movie.hash);
        awaitRemoval(movie.hash);
    }

    // One row for each way a link can fail: an unreadable hash, no hash, nothing after the scheme,
    // a path to no file, and an empty string. The capital scheme must be refused as a magnet link
    // too.
    void openUriRefusesBadLinks_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::newRow("hash not hex") << "magnet:?xt=urn:btih:ZZZZ";
        QTest::newRow("no hash") << "magnet:?dn=movie.mp4";
        QTest::newRow("bare scheme") << "MAGNET:";
        QTest::newRow("missing file") << "/nonexistent/dir/file.torrent";
        QTest::newRow("empty") << "";
    }

    void openUriRefusesBadLinks()
    {
        QFETCH(QString, uri);
        QVERIFY(!engine->openUri(uri).is_valid());
    }

    void openUriTorrentFile()
    {
        const Published movie = publish();
        const lt::torrent_handle handle = engine->openUri(movie.torrent);
        QVERIFY(handle.is_valid());
        QVERIFY(engine->torrentHashes().contains(movie.hash));
        QVERIFY(QFile::exists(metadataPath(movie.hash, ".torrent")));
        // Downloads are held to a small share of the upload.
        QCOMPARE(handle.upload_limit(), 20480);
        QCOMPARE(handle.max_connections(), 5);
        QCOMPARE(handle.max_uploads(), 5);
        engine->remove(movie.hash);
        awaitRemoval(movie.hash);
    }

    void trackersUnderLoopback()
    {
        // Torrents without trackers get the default list; remote trackers are never used.
        engine->trackersChanged(
            {"http://tracker.example.com/announce", "http://127.0.0.1:9/announce"});
        const Published bare = publish();
        // The link names no tracker, so the torrent takes the default list set above, of which
        // only the loopback address remains.
        lt::torrent_handle handle = engine->openUri(magnetOf(bare.hash));
        QVERIFY(handle.is_valid());
        std::vector<std::string> urls;
        for (const lt::announce_entry &tracker : handle.trackers())
            urls.push_back(tracker.url);
        QCOMPARE(urls, std::vector<std::string>{"http://127.0.0.1:9/announce"});

        TorrentRecipe recipe;
        // This torrent brings its own trackers. The remote one is dropped and localhost stays, and
        // the default list is not added to them.
        recipe.trackers = QStringList{"udp://tracker.example.org:80", "http://localhost:9/a"};
        recipe.webSeeds = QStringList{"http://seed.example.org/movie.mp4"};
        const Published tracked = publish("movie.mp4", recipe);
        handle = engine->add(tracked.torrent, tracked.movie);
        QVERIFY(handle.is_valid());
        urls.clear();
        for (const lt::announce_entry &tracker : handle.trackers())
            urls.push_back(tracker.url);
        QCOMPARE(urls, std::vector<std::string>{"http://localhost:9/a"});
        QVERIFY(handle.url_seeds().empty());
        // Empties the default list again, as torrents without trackers in later tests would
        // otherwise announce to it.
        engine->trackersChanged({});
        engine->remove(bare.hash);
        engine->remove(tracked.hash);
        awaitRemoval(bare.hash);
        awaitRemoval(tracked.hash);
    }

    void damagedResumeDataIsIgnored_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("garbled") << "garbled";
        QTest::newRow("oversized") << "oversized";
        QTest::newRow("another torrent's") << "other";
    }

    void damagedResumeDataIsIgnored()
    {
        QFETCH(QString, kind);
        const Published movie = publish();
        QByteArray resume;
        // Three kinds of unusable data: a dictionary that breaks off, a file one byte over the
        // size limit, and a well-formed file whose info-hash of twenty 'a' bytes belongs to no
        // torrent here.
        if (kind == "garbled")
            resume = "d11:file-formati0e";
        else if (kind == "oversized")
            resume = QByteArray(kMaxMetadataFileSize + 1, 'x');
        else
            resume =
                "d11:file-format22:libtorrent resume file9:info-hash20:" + QByteArray(20, 'a') +
                "e";
        // The file has to be in place before add, which is when resume data would be read.
        writeFile(metadataPath(movie.hash, ".resume"), resume);
        const lt::torrent_handle handle = engine->add(movie.torrent, movie.movie);
        QVERIFY(handle.is_valid());
        QVERIFY(engine->torrentHashes().contains(movie.hash));
        // The movie on disk is complete, so the torrent must still reach seeding without help from
        // the resume file.
        QTRY_VERIFY_WITH_TIMEOUT(handle.status().is_seeding, 30000);
        engine->remove(movie.hash);
        awaitRemoval(movie.hash);
    }

    // The address is cut after the first 40 word characters in a row, and "/TORRENT" is put in
    // place of the rest.
    void metadataUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        const QString hash(40, 'A');
        QTest::newRow("web seed") << "http://host:3200/" + hash + "/movie.mp4"
                                  << "http://host:3200/" + hash + "/TORRENT";
        QTest::newRow("first run wins")
            << "http://h/" + hash + "/" + QString(40, 'b') << "http://h/" + hash + "/TORRENT";
        // The run here is 43 characters long: x, forty A and yz. The first 40 are x and 39 of the
        // A, so the cut does not fall where the hash itself ends.
        QTest::newRow("longer run is cut") << "http://h/x" + hash + "yz/m.mp4"
                                           << "http://h/x" + hash.left(39) + "/TORRENT";
        QTest::newRow("underscores count")
            << "http://h/" + QString(40, '_') << "http://h/" + QString(40, '_') + "/TORRENT";
        QTest::newRow("39 characters") << "http://h/" + hash.left(39) + "/m.mp4" << QString();
        QTest::newRow("hyphen breaks the run")
            << "http://h/" + hash.left(20) + "-" + hash.left(20) << QString();
        QTest::newRow("empty") << "" << QString();
    }

    void metadataUrl()
    {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        // The leading :: is needed because the test slot has the same name and would hide the
        // function under test.
        const QString result = ::metadataUrl(url);
        QCOMPARE(result, expected);
        // QCOMPARE treats a null and an empty string as equal, so the difference is checked on its
        // own: null means that no address was found.
        QCOMPARE(result.isNull(), expected.isNull());
    }

    // The result is all the text behind the marker. A missing marker gives a null string, while a
    // marker with nothing behind it gives an empty one that is not null.
    void parseHttpSeed_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("expected");
        QTest::newRow("absent") << "magnet:?xt=urn:btih:x" << QString();
        QTest::newRow("present") << "magnet:?xt=x&http_seed=http://a/b"
                                 << "http://a/b";
        QTest::newRow("keeps what follows") << "magnet:?xt=x&http_seed=http://a/b&tr=c"
                                            << "http://a/b&tr=c";
        QTest::newRow("case-sensitive marker") << "magnet:?xt=x&HTTP_SEED=http://a" << QString();
        QTest::newRow("empty value") << "magnet:?xt=x&http_seed="
                                     << "";
    }

    void parseHttpSeed()
    {
        QFETCH(QString, uri);
        QFETCH(QString, expected);
        const QString result = ::parseHttpSeed(uri);
        QCOMPARE(result, expected);
        QCOMPARE(result.isNull(), expected.isNull());
    }

    void metadataOverHttp_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("the awaited torrent") << "same" << true;
        QTest::newRow("another torrent") << "other" << false;
        QTest::newRow("not a torrent") << "garbage" << false;
    }

    void metadataOverHttp()
    {
        QFETCH(QString, body);
        QFETCH(bool, accepted);
        const Published movie = publish();
        const Published other = publish();
        // The default body, used by the "garbage" row, is a page such as a server might send with
        // status 200 in place of a torrent.
        QByteArray bytes = "<html>not found</html>";
        if (body == "same")
            bytes = readAll(movie.torrent);
        else if (body == "other")
            bytes = readAll(other.torrent);
        OneBodyHttpServer server(bytes);
        // No port is given, so the system picks a free one; the seed address below has to ask the
        // server for it.
        QVERIFY(server.listen(QHostAddress::LocalHost));

        const QString hex = hashToHex(movie.hash);
        const QString seed =
            QString("http://127.0.0.1:%1/%2/movie.mp4").arg(server.serverPort()).arg(hex);
        const lt::torrent_handle handle =
            engine->openUri(magnetOf(movie.hash) + "&http_seed=" + seed);
        QVERIFY(handle.is_valid());
        // The wait runs the event loop, which serves both sides: the engine's request and the
        // server living in this same thread.
        QTRY_VERIFY_WITH_TIMEOUT(!server.paths.isEmpty(), 30000);
        // The engine does not ask for the movie but for the address metadataUrl derives from the
        // seed, with the last part replaced by TORRENT.
        QCOMPARE(server.paths.first(), "/" + hex + "/TORRENT");
        // The reply is released whatever it carried.
        QTRY_VERIFY_WITH_TIMEOUT(engine->findChildren<QNetworkReply *>().isEmpty(), 30000);

        if (accepted) {
            // Registration follows only after the session has taken the metadata in, so it is
            // waited for, and so is the copy on disk.
            QTRY_VERIFY_WITH_TIMEOUT(engine->handle(movie.hash).is_valid(), 30000);
            QVERIFY(handle.torrent_file());
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(metadataPath(movie.hash, ".torrent")), 30000);
        } else {
            // These checks mean something only because the reply has already been handled and
            // released above; earlier they would pass for any body.
            QVERIFY(!handle.torrent_file());
            QVERIFY(!engine->handle(movie.hash).is_valid());
        }
        engine->remove(movie.hash);
        awaitRemoval(movie.hash);
    }

    void metadataSurvivesLostAlerts()
    {
        // With a tiny alert queue most metadata notices are dropped; the engine must still
        // register every torrent and stop treating it as being added.
        lt::settings_pack tiny;
        tiny.set_int(lt::settings_pack::alert_queue_size, 1);
        engine->session().apply_settings(tiny);
        QList<Published> movies;
        for (int i = 0; i < 6; ++i) {
            movies << publish();
            // The torrents are all opened first and stay without metadata, so that the next loop
            // can complete them in quick succession.
            QVERIFY(engine->openUri(magnetOf(movies.last().hash)).is_valid());
        }
        for (const Published &movie : movies) {
            lt::error_code ec;
            const lt::torrent_info ti(movie.torrent.toStdString(), ec);
            // Hands the info section straight to the session, as if a peer had sent it. The loop
            // does not return to the event loop in between, so the notices compete for a queue of
            // size 1.
            QVERIFY(engine->find(movie.hash).set_metadata(ti.info_section()));
        }
        for (const Published &movie : movies)
            QTRY_VERIFY_WITH_TIMEOUT(engine->handle(movie.hash).is_valid(), 30000);
        lt::settings_pack normal;
        normal.set_int(lt::settings_pack::alert_queue_size, 100000);
        // Restored before the removals, which rely on their confirmations arriving.
        engine->session().apply_settings(normal);
        for (const Published &movie : movies) {
            engine->remove(movie.hash);
            awaitRemoval(movie.hash);
        }
    }

    // The counterpart of metadataOverHttp with a remote host: the link still opens, but its seed
    // is dropped and no request is started, so the test needs no network.
    void remoteMetadataUrlIsNotFetchedUnderLoopback()
    {
        const Published movie = publish();
        const QString hex = hashToHex(movie.hash);
        const lt::torrent_handle handle = engine->openUri(
            magnetOf(movie.hash) + "&http_seed=http://seed.example.org/" + hex + "/movie.mp4");
        QVERIFY(handle.is_valid());
        QVERIFY(handle.url_seeds().empty());
        QVERIFY(engine->findChildren<QNetworkReply *>().isEmpty());
        engine->remove(movie.hash);
        awaitRemoval(movie.hash);
    }
};

VEXO_TEST_MAIN(TorrentRegistryTest)
#include "TorrentRegistryTest.moc"
