/*
 * Drives ApplicationUpdate with a cached document, a configured address and a local HTTP server,
 * and checks which tracker lists it announces and what it leaves in the cache. Each test puts its
 * inputs in place first, then constructs the client, then lets the event loop run until start-up
 * or the fetch is over. The settings store and the engine are shared between tests, so cleanup()
 * clears the address and the cache that one row would otherwise pass on to the next.
 */
#include "update/ApplicationUpdate.h"
#include "TestServices.h"

#include "LocalHttpServer.h"
#include "TestEnvironment.h"
#include "UpdateTestSupport.h"
#include "common/AppPaths.h"
#include "settings/ApplicationSettings.h"
#include "torrent/TorrentManager.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

using TrackerLists = QList<QStringList>;

namespace {

// The settings store and the engine every client of these tests is given.
ApplicationSettings &settings()
{
    return vexo::test::settings();
}

TorrentManager &engine()
{
    return vexo::test::engine();
}

// Lets every zero-delay timer armed so far run, the client's start-up among them.
void runPendingTimers()
{
    // The loop quits through a zero-delay timer of its own, so the wait lasts one round of timers
    // and not a fixed time.
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
}

// Gives one element per emission, in the order of emission, so comparing the result checks the
// number of announcements as well as their contents.
TrackerLists announced(const QSignalSpy &spy)
{
    TrackerLists lists;
    for (const QList<QVariant> &arguments : spy)
        lists.append(arguments.at(0).toStringList());
    return lists;
}

} // namespace

class ApplicationUpdateTest : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void readCache_data();
    void readCache();
    void fetch_data();
    void fetch();
    void refusesUnsafeAddresses_data();
    void refusesUnsafeAddresses();
    void refusesUpdateWithoutMagnet();

private:
    // One server serves all rows and its request count keeps growing, which is why the tests
    // compare it with a value taken just before the client is made.
    LocalHttpServer server;
};

// QtTest calls this after every data row too. Passing an empty string removes the key from
// config.ini.
void ApplicationUpdateTest::cleanup()
{
    setConfigValue("RemoteConfigUrl", QString());
    vexo::test::settings().setXmlCache(QByteArray());
}

void ApplicationUpdateTest::readCache_data()
{
    QTest::addColumn<QByteArray>("cache");
    QTest::addColumn<TrackerLists>("expected");

    // An empty expected list means that the signal is not emitted at all.
    QTest::newRow("empty cache") << QByteArray() << TrackerLists{};
    QTest::newRow("not xml") << QByteArray("garbage") << TrackerLists{};
    QTest::newRow("no trackerlist")
        << QByteArray("<content><appupdate version=\"1\">m</appupdate></content>")
        << TrackerLists{};
    // Unlike the rows above, an element that is present but empty still counts as a list: one
    // announcement holding a single empty string.
    QTest::newRow("empty trackerlist")
        << QByteArray("<content><trackerlist></trackerlist></content>") << TrackerLists{{""}};
    // The empty item between the two commas has to survive as an empty string, so "a,,b" becomes
    // three items and the border between the tiers is kept.
    QTest::newRow("tracker tiers")
        << QByteArray("<content><trackerlist>http://127.0.0.1:1/a,,udp://127.0.0.1:2"
                      "</trackerlist></content>")
        << TrackerLists{{"http://127.0.0.1:1/a", "", "udp://127.0.0.1:2"}};
}

void ApplicationUpdateTest::readCache()
{
    QFETCH(QByteArray, cache);
    QFETCH(TrackerLists, expected);
    vexo::test::settings().setXmlCache(cache);

    ApplicationUpdate update(settings(), engine());
    // Attaching the spy after construction loses nothing, because start-up waits for a zero-delay
    // timer that cannot fire before the event loop runs.
    QSignalSpy spy(&update, &ApplicationUpdate::trackersChanged);
    runPendingTimers();
    QCOMPARE(announced(spy), expected);
    // Reading never rewrites the cache.
    QCOMPARE(vexo::test::settings().xmlCache(), cache);
}

void ApplicationUpdateTest::fetch_data()
{
    // The expected column holds all announcements of a run: first the cached list from start-up,
    // if there is one, then the fetched list if it differs.
    QTest::addColumn<QByteArray>("cache");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("served");
    QTest::addColumn<TrackerLists>("expected");
    QTest::addColumn<bool>("cacheWritten");
    QTest::addColumn<QStringList>("cachedTrackers");

    // Compact on purpose: any rewrite of the cache would change its bytes.
    const QByteArray cached = "<content><trackerlist>http://a,http://b</trackerlist>"
                              "<appupdate version=\"1.0\">m</appupdate></content>";
    const QStringList cachedList{"http://a", "http://b"};

    QTest::newRow("new list") << cached << 200
                              << QByteArray("<content><trackerlist>http://c,,http://d</trackerlist>"
                                            "<appupdate version=\"9\">other</appupdate></content>")
                              << TrackerLists{cachedList, {"http://c", "", "http://d"}} << true
                              << QStringList{"http://c", "", "http://d"};
    // The served text differs in prolog, whitespace and version, but its trackers are equal, so
    // there is no second announcement and the cache keeps its bytes.
    QTest::newRow("equal list")
        << cached << 200
        << QByteArray("<?xml version=\"1.0\"?><content>\n <trackerlist>http://a,http://b"
                      "</trackerlist>\n <appupdate version=\"9\">other</appupdate></content>")
        << TrackerLists{cachedList} << false << cachedList;
    // Order matters when lists are compared: the same two trackers swapped count as a new list.
    QTest::newRow("same trackers, other order")
        << cached << 200
        << QByteArray("<content><trackerlist>http://b,http://a</trackerlist></content>")
        << TrackerLists{cachedList, {"http://b", "http://a"}} << true
        << QStringList{"http://b", "http://a"};
    // A document without a trackerlist element must not wipe the trackers already cached.
    QTest::newRow("fetched without trackers")
        << cached << 200 << QByteArray("<content><appupdate version=\"2\">x</appupdate></content>")
        << TrackerLists{cachedList} << false << cachedList;
    // The body holds a perfectly usable list, so only the status 404 can be the reason it is
    // ignored.
    QTest::newRow("not found") << cached << 404
                               << QByteArray(
                                      "<content><trackerlist>http://z</trackerlist></content>")
                               << TrackerLists{cachedList} << false << cachedList;
    QTest::newRow("not xml") << cached << 200 << QByteArray("<html>") << TrackerLists{cachedList}
                             << false << cachedList;
    // Start-up has nothing to announce here, so the single announcement comes from the fetch,
    // which also fills the cache.
    QTest::newRow("empty cache") << QByteArray() << 200
                                 << QByteArray(
                                        "<content><trackerlist>http://u</trackerlist></content>")
                                 << TrackerLists{{"http://u"}} << true << QStringList{"http://u"};
}

void ApplicationUpdateTest::fetch()
{
    QFETCH(QByteArray, cache);
    QFETCH(int, status);
    QFETCH(QByteArray, served);
    QFETCH(TrackerLists, expected);
    QFETCH(bool, cacheWritten);
    QFETCH(QStringList, cachedTrackers);

    vexo::test::settings().setXmlCache(cache);
    server.setResponse(status, served);
    setConfigValue("RemoteConfigUrl", server.url().toString());
    const int before = server.requestCount();

    ApplicationUpdate update(settings(), engine());
    QSignalSpy spy(&update, &ApplicationUpdate::trackersChanged);
    // Both conditions are needed: before the fetch starts no reply is pending either, and once the
    // server has counted the request the client may still be reading the reply.
    QTRY_VERIFY_WITH_TIMEOUT(server.requestCount() == before + 1 && !fetchPending(update), 30000);
    QVERIFY(server.lastRequest().startsWith("GET /config.xml HTTP/1.1\r\n"));

    QCOMPARE(announced(spy), expected);
    const QByteArray after = vexo::test::settings().xmlCache();
    // Compares raw bytes, so even a rewrite with the same meaning would be noticed.
    QCOMPARE(after != cache, cacheWritten);
    const AppConfig stored = ApplicationUpdate::parseXml(after);
    QCOMPARE(stored.trackers, cachedTrackers);
    // A fetch changes only the trackers; the installed version stays what it was.
    const AppConfig original = ApplicationUpdate::parseXml(cache);
    QCOMPARE(stored.version, original.version);
    QCOMPARE(stored.updateUri, original.updateUri);
}

void ApplicationUpdateTest::refusesUnsafeAddresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("local file") << "file:///etc/hostname";
    QTest::newRow("other scheme") << "ftp://127.0.0.1:1/config.xml";
    QTest::newRow("not a url") << "http://";
}

void ApplicationUpdateTest::refusesUnsafeAddresses()
{
    QFETCH(QString, url);
    setConfigValue("RemoteConfigUrl", url);
    // QtTest fails the test if an announced message never arrives, so this line also asserts that
    // the refusal is logged.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Refusing to fetch"));
    ApplicationUpdate update(settings(), engine());
    runPendingTimers();
    QVERIFY(!fetchPending(update));
}

void ApplicationUpdateTest::refusesUpdateWithoutMagnet()
{
    // A document naming a local file instead of a magnet link must not get anything opened.
    const QString torrentPath = applicationDir() + "/metadata/some.torrent";
    server.setResponse(200, "<content><appupdate version=\"2\">" + torrentPath.toUtf8() +
                                "</appupdate></content>");
    setConfigValue("RemoteConfigUrl", server.url().toString());
    const int before = server.requestCount();
    ApplicationUpdate update(settings(), engine());
    // The document has to be taken in before downloadUpdate runs, or there would be no offer to
    // turn down.
    QTRY_VERIFY_WITH_TIMEOUT(server.requestCount() == before + 1 && !fetchPending(update), 30000);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not a magnet link"));
    // The result only tells that the slot was found and called; the refusal itself is proved by
    // the expected warning.
    QVERIFY(QMetaObject::invokeMethod(&update, "downloadUpdate"));
}

VEXO_TEST_MAIN(ApplicationUpdateTest)
#include "ApplicationUpdateTest.moc"
