#include "common/AppPaths.h"
#include "common/BigNumber.h"
#include "core/SourceServer.h"
#include "http/TcpServerThread.h"
#include "publish/FileTreeModel.h"
#include "publish/Publisher.h"
#include "torrent/TorrentManager.h"

#include "AppTestSupport.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <libtorrent/torrent_status.hpp>

#include <cstdio>
#include <functional>
#include <memory>

using vexo::test::readAll;
using vexo::test::writeRandomFile;

namespace {

constexpr int kPublishTimeoutMs = 60000;
constexpr qint64 kMovieSize = 300000;

bool isPaused(const lt::torrent_handle &torrent)
{
    return torrent.is_valid() && (torrent.status().flags & lt::torrent_flags::paused);
}

} // namespace

// The whole service core, with its real engine and HTTP server: a movie that something else
// has taken the place of is neither served to players nor seeded to peers, from the moment
// the change is seen until the movie has been hashed again.
class ServedFilesTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void changedMovieHeldUntilHashedAgain_data();
    void changedMovieHeldUntilHashedAgain();
    void restartConfirmsOnlyUntouchedMovies();
    void removedDirectoryIsNoLongerServed();

private:
    // Starts the service core and waits for its load; beforeStart runs on the new core first
    // (to watch signals that may come as soon as it loads).
    void startServer(const std::function<void()> &beforeStart = {});
    // Publishes the directory and waits for its movies; movie path -> hex info-hash.
    QHash<QString, QString> publish(const QString &dir, int movies);
    vexo::test::HttpAnswer get(const QString &hash, const QString &name) const
    {
        return vexo::test::httpGet(server->httpServer().listeningPort(),
                                   '/' + hash.toLatin1() + '/' + name.toUtf8());
    }

    QTemporaryDir media;
    std::unique_ptr<SourceServer> server;
};

void ServedFilesTest::initTestCase()
{
    QVERIFY(media.isValid());
    vexo::test::writeConfig(applicationDir(), vexo::test::freeTcpPort(), vexo::test::freeTcpPort());
    startServer();
}

void ServedFilesTest::cleanupTestCase()
{
    server.reset();
}

void ServedFilesTest::startServer(const std::function<void()> &beforeStart)
{
    server = std::make_unique<SourceServer>();
    if (beforeStart)
        beforeStart();
    server->start();
    QTRY_VERIFY_WITH_TIMEOUT(server->httpServer().isRunning(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(server->publisher().isLoaded(), kPublishTimeoutMs);
}

QHash<QString, QString> ServedFilesTest::publish(const QString &dir, int movies)
{
    QSignalSpy published(&server->publisher(), &Publisher::torrentPubliced);
    server->publisher().publicDir(dir);
    QHash<QString, QString> hashes;
    if (!QTest::qWaitFor([&] { return published.size() >= movies; }, kPublishTimeoutMs))
        return hashes;
    for (const QList<QVariant> &args : std::as_const(published))
        hashes.insert(args.at(2).toString(), args.at(0).toString());
    return hashes;
}

void ServedFilesTest::changedMovieHeldUntilHashedAgain_data()
{
    // What takes the movie's place, who sees it first (a player's request or the operator's
    // rescan), and what the rescan's hashing makes of it.
    QTest::addColumn<QString>("swap");
    QTest::addColumn<QString>("seenBy");
    QTest::addColumn<QString>("afterRescan");
    QTest::newRow("link to a secret, request") << "secret link"
                                               << "request"
                                               << "refused";
    QTest::newRow("link to a secret, rescan") << "secret link"
                                              << "rescan"
                                              << "refused";
    QTest::newRow("same-length file renamed over, request") << "same length"
                                                            << "request"
                                                            << "new torrent";
    QTest::newRow("same-length file renamed over, rescan") << "same length"
                                                           << "rescan"
                                                           << "new torrent";
    QTest::newRow("shorter file renamed over") << "shorter"
                                               << "request"
                                               << "new torrent";
    QTest::newRow("a copy of the same bytes, request") << "copy"
                                                       << "request"
                                                       << "resumed";
    QTest::newRow("a copy of the same bytes, rescan") << "copy"
                                                      << "rescan"
                                                      << "resumed";
}

void ServedFilesTest::changedMovieHeldUntilHashedAgain()
{
    QFETCH(QString, swap);
    QFETCH(QString, seenBy);
    QFETCH(QString, afterRescan);
    const QString dir = media.filePath(QStringLiteral("swap/") + QTest::currentDataTag());
    const QString movie = dir + QStringLiteral("/a.avi");
    const QString secret = media.filePath(QStringLiteral("secret-") + QTest::currentDataTag());
    // Bytes of their own in every row: equal movies would share one torrent.
    const quint32 seed = qHash(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(writeRandomFile(movie, kMovieSize, seed));
    QVERIFY(
        writeRandomFile(secret, swap == QLatin1String("shorter") ? 4000 : kMovieSize, seed + 1));
    QVERIFY(QFile::setPermissions(secret, QFile::ReadOwner | QFile::WriteOwner));
    const QByteArray original = readAll(movie);

    const QString hash = publish(dir, 1).value(movie);
    QVERIFY(!hash.isEmpty());
    TorrentManager &engine = server->engine();
    const big_number number = hexToHash(hash);
    QVERIFY(engine.handle(number).is_valid());
    QTRY_VERIFY_WITH_TIMEOUT(!isPaused(engine.handle(number)), 10000);
    QCOMPARE(get(hash, QStringLiteral("a.avi")).body, original);

    if (swap == QLatin1String("secret link")) {
        QVERIFY(QFile::remove(movie));
        QVERIFY(QFile::link(secret, movie));
    } else if (swap == QLatin1String("copy")) {
        QVERIFY(QFile::copy(movie, secret + QStringLiteral(".copy")));
        QVERIFY(std::rename(QFile::encodeName(secret + QStringLiteral(".copy")).constData(),
                            QFile::encodeName(movie).constData()) == 0);
    } else {
        QVERIFY(std::rename(QFile::encodeName(secret).constData(),
                            QFile::encodeName(movie).constData()) == 0);
    }

    QSignalSpy published(&server->publisher(), &Publisher::torrentPubliced);
    QSignalSpy failed(&server->publisher(), &Publisher::creationFailed);
    if (seenBy == QLatin1String("request")) {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Movie is no longer the file that was hashed"));
        for (int i = 0; i < 3; ++i)
            QVERIFY(get(hash, QStringLiteral("a.avi")).statusLine.contains(" 404 "));
        // The engine hears of it through the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(isPaused(engine.handle(number)), 10000);
        QVERIFY(!(engine.handle(number).flags() & lt::torrent_flags::auto_managed));
        QVERIFY(engine.isHeld(number));
        server->publisher().updateDir(dir);
    } else {
        server->publisher().updateDir(dir);
        QVERIFY(engine.isHeld(number));
        QVERIFY(isPaused(engine.handle(number)));
        QVERIFY(get(hash, QStringLiteral("a.avi")).statusLine.contains(" 404 "));
    }

    if (afterRescan == QLatin1String("refused")) {
        // A link is no movie of the directory: not listed, hashed, served nor seeded.
        QCOMPARE(server->publisher().directoryModel(dir)->movieFiles(), QStringList());
        QVERIFY(!server->publisher().isCreating());
        QVERIFY(get(hash, QStringLiteral("a.avi")).statusLine.contains(" 404 "));
        QVERIFY(isPaused(engine.handle(number)));
        return;
    }
    // The rescan hashes the movie again.
    QVERIFY(
        QTest::qWaitFor([&] { return published.size() + failed.size() > 0; }, kPublishTimeoutMs));
    QCOMPARE(published.size(), 1);
    const QString now = published.first().at(0).toString();
    const QByteArray content = readAll(movie);
    if (afterRescan == QLatin1String("resumed")) {
        QCOMPARE(now, hash);
        QVERIFY(!engine.isHeld(number));
        QTRY_VERIFY_WITH_TIMEOUT(!isPaused(engine.handle(number)), 10000);
    } else {
        // Other bytes are another torrent; the old one stays held and unserved.
        QVERIFY(now != hash);
        QVERIFY(isPaused(engine.handle(number)));
        QVERIFY(get(hash, QStringLiteral("a.avi")).statusLine.contains(" 404 "));
        QTRY_VERIFY_WITH_TIMEOUT(!isPaused(engine.handle(hexToHash(now))), 10000);
    }
    const vexo::test::HttpAnswer served = get(now, QStringLiteral("a.avi"));
    QVERIFY2(served.statusLine.contains(" 200 "), served.statusLine.constData());
    QCOMPARE(served.body, content);
}

void ServedFilesTest::restartConfirmsOnlyUntouchedMovies()
{
    // Changed while the program was stopped: another file of the same length renamed over
    // one movie, a byte in the middle of another (where the start-up check samples no
    // piece: only the version kept from the hashing tells), a third left alone.
    const QString dir = media.filePath(QStringLiteral("restart"));
    const QString swapped = dir + QStringLiteral("/swapped.avi");
    const QString rewritten = dir + QStringLiteral("/rewritten.avi");
    const QString kept = dir + QStringLiteral("/kept.avi");
    QVERIFY(writeRandomFile(swapped, kMovieSize, 61));
    QVERIFY(writeRandomFile(rewritten, kMovieSize, 62));
    QVERIFY(writeRandomFile(kept, kMovieSize, 63));
    const QHash<QString, QString> hashes = publish(dir, 3);
    QCOMPARE(hashes.size(), 3);
    const QString keptTorrent = server->publisher().torrentPathFor(dir.toLower(), kept);
    const QDateTime keptTime = QFileInfo(keptTorrent).lastModified();

    server.reset();
    QVERIFY(writeRandomFile(swapped + QStringLiteral(".new"), kMovieSize, 64));
    QVERIFY(std::rename(QFile::encodeName(swapped + QStringLiteral(".new")).constData(),
                        QFile::encodeName(swapped).constData()) == 0);
    QFile middle(rewritten);
    QVERIFY(middle.open(QIODevice::ReadWrite) && middle.seek(kMovieSize / 2));
    QCOMPARE(middle.write("x"), qint64(1));
    middle.close();

    for (int i = 0; i < 2; ++i)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Torrent does not describe its movie any more"));
    // The movies found changed may be hashed again as soon as the load is over.
    std::unique_ptr<QSignalSpy> publishedSpy;
    startServer([&] {
        publishedSpy =
            std::make_unique<QSignalSpy>(&server->publisher(), &Publisher::torrentPubliced);
    });
    const QSignalSpy &published = *publishedSpy;
    // The untouched movie is served and seeded as it was, without hashing it again.
    const vexo::test::HttpAnswer keptAnswer = get(hashes.value(kept), QStringLiteral("kept.avi"));
    QVERIFY2(keptAnswer.statusLine.contains(" 200 "), keptAnswer.statusLine.constData());
    QCOMPARE(keptAnswer.body, readAll(kept));
    QCOMPARE(QFileInfo(keptTorrent).lastModified(), keptTime);
    // The others are neither served nor seeded under their old torrents, and are hashed
    // anew.
    for (const QString &movie : {swapped, rewritten}) {
        const QString name = QFileInfo(movie).fileName();
        QVERIFY2(get(hashes.value(movie), name).statusLine.contains(" 404 "), qPrintable(name));
        QVERIFY(!server->engine().find(hexToHash(hashes.value(movie))).is_valid());
    }
    QHash<QString, QString> now;
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (const QList<QVariant> &args : std::as_const(published))
                now.insert(args.at(2).toString(), args.at(0).toString());
            return now.contains(swapped) && now.contains(rewritten);
        },
        kPublishTimeoutMs));
    for (const QString &movie : {swapped, rewritten}) {
        QVERIFY(now.value(movie) != hashes.value(movie));
        QCOMPARE(get(now.value(movie), QFileInfo(movie).fileName()).body, readAll(movie));
    }
}

void ServedFilesTest::removedDirectoryIsNoLongerServed()
{
    const QString dir = media.filePath(QStringLiteral("removed"));
    const QString movie = dir + QStringLiteral("/gone.avi");
    QVERIFY(writeRandomFile(movie, kMovieSize, 81));
    const QString hash = publish(dir, 1).value(movie);
    QVERIFY(!hash.isEmpty());
    QVERIFY(get(hash, QStringLiteral("gone.avi")).statusLine.contains(" 200 "));
    QVERIFY(get(hash, QStringLiteral("TORRENT")).statusLine.contains(" 200 "));

    // Once the operator stops publishing it, neither the movie nor its torrent is handed out,
    // though both are still on the disk.
    server->publisher().removeDir(dir);
    QVERIFY(!server->engine().find(hexToHash(hash)).is_valid());
    for (const QString &name : {QStringLiteral("gone.avi"), QStringLiteral("TORRENT")}) {
        const vexo::test::HttpAnswer answer = get(hash, name);
        QVERIFY2(answer.statusLine.contains(" 404 "), answer.statusLine.constData());
    }
    QVERIFY(QFile::exists(movie));
}

VEXO_TEST_MAIN(ServedFilesTest)
#include "ServedFilesTest.moc"
