/*
 * Checks how the settings store turns config.ini text into typed values, falls back to defaults
 * and keeps what its setters write, and how public base URLs are parsed. Table-driven cases come
 * in pairs: a `_data` function lists inputs with expected results, and the function of the same
 * name runs once per row. Most cases start at freshStore(), which drops the current store, moves
 * the application directory and returns a store that reads the new config.ini. Cases that store a
 * value and read it back reset the store in between and fetch it again through
 * vexo::test::settings() instead of reusing the earlier pointer.
 */
#include "TestServices.h"
#include "common/AppPaths.h"
#include "settings/ApplicationSettings.h"
#include "settings/PublicBaseUrl.h"

#include "TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>

// Each case writes config.ini by hand (as an operator or an older version would), then
// reads it through a fresh store.
class SettingsTest : public QObject
{
    Q_OBJECT
private:
    // Follows the directory override, so within a case it names the right file only after
    // freshStore() has set that override.
    static QString configPath() { return applicationDir() + "/config.ini"; }
    // A null array means that no config.ini is written at all, while a non-null one is written as
    // it stands. The override must be set before configPath() and settings() are used, or they
    // would work on the previous case's directory. The caller does not own the returned store.
    static ApplicationSettings *freshStore(const QByteArray &ini)
    {
        // Qt caches settings files per process: a new directory per case keeps cases apart.
        vexo::test::resetSettings();
        // Static, so the number keeps growing across cases and table rows: the first call uses
        // case1, the second case2, and no directory is used twice.
        static int serial = 0;
        const QString dir = qEnvironmentVariable("VEXO_HOME") + "/case" + QString::number(++serial);
        QDir().mkpath(dir);
        setApplicationDirOverride(dir);
        if (!ini.isNull()) {
            // The end of this block destroys the file object, which flushes and closes it, so the
            // bytes are written before settings() is called below.
            QFile file(configPath());
            if (file.open(QIODevice::WriteOnly))
                file.write(ini);
        }
        return &vexo::test::settings();
    }

private slots:
    // Qt Test calls this after each test function and each table row, so no store outlives its
    // case.
    void cleanup() { vexo::test::resetSettings(); }

    void defaults()
    {
        ApplicationSettings *s = freshStore(QByteArray());
        QCOMPARE(s->port(), quint16(6881));
        QCOMPARE(s->httpPort(), quint16(3200));
        QCOMPARE(s->singleFileConnectionsLimit(), 20);
        QCOMPARE(s->singleFileSourceLimit(), 25);
        QCOMPARE(s->singleFileUploadLimit(), 0);
        QCOMPARE(s->pieceSize(), 0);
        QCOMPARE(s->useWhat(), 0);
        QCOMPARE(s->exportLinksType(), 0);
        QCOMPARE(s->useTimeRange(), false);
        QVERIFY(s->comment().isEmpty());
        QVERIFY(s->domainName().isEmpty());
        QVERIFY(s->timeRange().isEmpty());
        QVERIFY(s->xmlCache().isEmpty());
        QVERIFY(s->configUrl().isEmpty());
        // A missing list reads as one empty string, not as an empty list.
        QCOMPARE(s->movieExts(), QStringList{QString()});
        // The suffix leaves the parent directory open; the next check catches a path joined with
        // one slash too many.
        QVERIFY(s->downloadDir().endsWith("/MediaFiles"));
        QVERIFY(!s->downloadDir().contains("//"));
        // Loopback mode: links point at the only address the server listens on.
        QCOMPARE(s->httpAddress(), QStringLiteral("127.0.0.1"));
        // Reading defaults writes nothing.
        s->sync();
        // The sync above pushes out pending writes, so a default that had been stored would show
        // up here. For HttpAddress this matters because a stored value counts as present even when
        // it is empty.
        QVERIFY(!QSettings(configPath(), QSettings::IniFormat).contains("HttpAddress"));
        QVERIFY(!QSettings(configPath(), QSettings::IniFormat).contains("downloadDir"));
    }

    // Each row states all three results, so a key left out of the ini text checks its default as
    // well, such as port 3200.
    void storedValues_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QStringList>("exts");
        QTest::addColumn<int>("httpPort");
        QTest::addColumn<QString>("address");
        // QSettings itself splits an unquoted value at commas; the names then come out in lower
        // case.
        QTest::newRow("mixed case list") << QByteArray("[General]\nMovieExts=RMVB,Mkv\n")
                                         << QStringList{"rmvb", "mkv"} << 3200 << "127.0.0.1";
        // The quotes make QSettings return one string, so the split at the comma happens after it.
        // The space stays part of the second entry, giving " mkv".
        QTest::newRow("space after comma kept")
            << QByteArray("[General]\nMovieExts=\"RMVB, Mkv\"\n") << QStringList{"rmvb", " mkv"}
            << 3200 << "127.0.0.1";
        QTest::newRow("quoted single text with commas")
            << QByteArray("[General]\nMovieExts=\"AVI,mp4\"\n") << QStringList{"avi", "mp4"} << 3200
            << "127.0.0.1";
        // 70000 - 65536 = 4464 is the port expected here.
        QTest::newRow("httpport above 65535 keeps low 16 bits")
            << QByteArray("[General]\nhttpport=70000\n") << QStringList{QString()}
            << (70000 & 0xffff) << "127.0.0.1";
        // The key is present, so the failed conversion gives 0 and not the default 3200.
        QTest::newRow("httpport not a number") << QByteArray("[General]\nhttpport=abc\n")
                                               << QStringList{QString()} << 0 << "127.0.0.1";
        QTest::newRow("stored empty address counts as present")
            << QByteArray("[General]\nHttpAddress=\n") << QStringList{QString()} << 3200 << "";
        // QByteArrayLiteral takes its size from the literal. Building the array from a plain char
        // pointer would stop at the leading zero byte and leave the file empty.
        QTest::newRow("garbled file reads as defaults")
            << QByteArrayLiteral("\x00\xff[[[\n=\n\x01garbage") << QStringList{QString()} << 3200
            << "127.0.0.1";
    }

    void storedValues()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QStringList, exts);
        QFETCH(int, httpPort);
        QFETCH(QString, address);
        ApplicationSettings *s = freshStore(ini);
        QCOMPARE(s->movieExts(), exts);
        // QCOMPARE wants the same type on both sides, hence the cast of the 16-bit port to the
        // column's int.
        QCOMPARE(int(s->httpPort()), httpPort);
        QCOMPARE(s->httpAddress(), address);
    }

    void adminListener_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("hosts");
        QTest::newRow("absent") << QByteArray("[General]\n") << 3201 << "127.0.0.1"
                                << QStringList();
        // A stored 0 is a value of its own and must not be replaced by the default 3201.
        QTest::newRow("turned off")
            << QByteArray("[General]\nadminPort=0\n") << 0 << "127.0.0.1" << QStringList();
        // Host names come out in lower case and without the space after the comma.
        QTest::newRow("stored") << QByteArray("[General]\nadminPort=8080\nadminAddress=0.0.0.0\n"
                                              "adminHosts=Box.LAN, nas\n")
                                << 8080 << "0.0.0.0" << QStringList{"box.lan", "nas"};
        // A port that does not fit would silently become another one.
        QTest::newRow("port out of range")
            << QByteArray("[General]\nadminPort=70000\n") << 3201 << "127.0.0.1" << QStringList();
        // Unlike httpport, text that is no number gives the default port, and unlike HttpAddress,
        // a blank address gives the default address.
        QTest::newRow("not a number") << QByteArray("[General]\nadminPort=off\nadminAddress= \n")
                                      << 3201 << "127.0.0.1" << QStringList();
    }

    void adminListener()
    {
        QFETCH(QByteArray, ini);
        QFETCH(int, port);
        QFETCH(QString, address);
        QFETCH(QStringList, hosts);
        ApplicationSettings *s = freshStore(ini);
        QCOMPARE(int(s->adminPort()), port);
        QCOMPARE(s->adminAddress(), address);
        QCOMPARE(s->adminHosts(), hosts);
    }

    void httpServerLimits_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("headerTimeout");
        QTest::addColumn<int>("sendTimeout");
        QTest::addColumn<int>("maxConnections");
        QTest::addColumn<int>("perAddress");
        QTest::newRow("absent") << QByteArray("[General]\n") << 30 << 30 << 0 << 256;
        // The four values differ from each other and from the defaults, so a getter that reads
        // another limit's key fails.
        QTest::newRow("stored") << QByteArray("[General]\nhttpHeaderTimeout=10\n"
                                              "httpSendTimeout=45\n"
                                              "httpMaxConnections=1000\n"
                                              "httpMaxConnectionsPerAddress=16\n")
                                << 10 << 45 << 1000 << 16;
        // A zero time or share would lock every client out; a negative ceiling is none.
        QTest::newRow("out of range") << QByteArray("[General]\nhttpHeaderTimeout=0\n"
                                                    "httpSendTimeout=-1\n"
                                                    "httpMaxConnections=-5\n"
                                                    "httpMaxConnectionsPerAddress=0\n")
                                      << 30 << 30 << 0 << 256;
        // Unreadable text must give the same defaults as a missing key, not the 0 that a failed
        // number conversion returns.
        QTest::newRow("not numbers") << QByteArray("[General]\nhttpHeaderTimeout=soon\n"
                                                   "httpSendTimeout=later\n"
                                                   "httpMaxConnections=many\n"
                                                   "httpMaxConnectionsPerAddress=few\n")
                                     << 30 << 30 << 0 << 256;
    }

    void httpServerLimits()
    {
        QFETCH(QByteArray, ini);
        QFETCH(int, headerTimeout);
        QFETCH(int, sendTimeout);
        QFETCH(int, maxConnections);
        QFETCH(int, perAddress);
        ApplicationSettings *s = freshStore(ini);
        QCOMPARE(s->httpHeaderTimeout(), headerTimeout);
        QCOMPARE(s->httpSendTimeout(), sendTimeout);
        QCOMPARE(s->httpMaxConnections(), maxConnections);
        QCOMPARE(s->httpMaxConnectionsPerAddress(), perAddress);
    }

    void fleetSettings_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("linkBase");
        QTest::addColumn<QStringList>("webSeeds");
        QTest::addColumn<QStringList>("origins");
        QTest::addColumn<int>("drainSeconds");
        QTest::newRow("absent") << QByteArray("[General]\n") << QString() << QStringList()
                                << QStringList() << 5;
        // The spaces around linkBase are dropped, and a drain time of 0 is kept instead of turning
        // into the default 5.
        QTest::newRow("stored") << QByteArray(
                                       "[General]\nlinkBase= https://films.example.com \n"
                                       "webSeeds=self, https://cdn.example/v\nhttpCorsOrigins=*\n"
                                       "httpDrainSeconds=0\n")
                                << "https://films.example.com"
                                << QStringList{"self", "https://cdn.example/v"} << QStringList{"*"}
                                << 0;
        // The quoted text arrives as one string and splits into "self", an empty piece, a blank
        // piece and the address; the two without content are dropped. "soon" must give 5, so a
        // failed conversion has to be told apart from a stored 0.
        QTest::newRow("one list entry holding commas, empty entries")
            << QByteArray("[General]\nwebSeeds=\"self,,  ,http://a.example\"\n"
                          "httpCorsOrigins=https://a.example, https://b.example\n"
                          "httpDrainSeconds=soon\n")
            << QString() << QStringList{"self", "http://a.example"}
            << QStringList{"https://a.example", "https://b.example"} << 5;
        // Together with the stored row this sets the lower bound: 0 is accepted, -1 falls back to
        // 5.
        QTest::newRow("negative drain") << QByteArray("[General]\nhttpDrainSeconds=-1\n")
                                        << QString() << QStringList() << QStringList() << 5;
    }

    void fleetSettings()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, linkBase);
        QFETCH(QStringList, webSeeds);
        QFETCH(QStringList, origins);
        QFETCH(int, drainSeconds);
        ApplicationSettings *s = freshStore(ini);
        // QString compares null and empty as equal, so the absent row passes with either.
        QCOMPARE(s->linkBase(), linkBase);
        QCOMPARE(s->webSeeds(), webSeeds);
        QCOMPARE(s->httpCorsOrigins(), origins);
        QCOMPARE(s->httpDrainSeconds(), drainSeconds);
    }

    // An accepted row has a base and no error; a refused row has an empty base and the exact
    // message.
    void publicBaseUrls_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("error");
        QTest::newRow("https host") << "https://films.example.com"
                                    << "https://films.example.com" << QString();
        // The outer spaces and both trailing slashes go, while the port and the path stay.
        QTest::newRow("port, path, trailing slashes, spaces around")
            << "  http://lb.example:8080/vexo//  "
            << "http://lb.example:8080/vexo" << QString();
        QTest::newRow("address") << "http://10.0.0.5:3200"
                                 << "http://10.0.0.5:3200" << QString();
        // Empty text has a message of its own, so it must be recognised before the missing scheme
        // is reported.
        QTest::newRow("empty") << "" << QString() << "it is empty";
        QTest::newRow("no scheme")
            << "films.example.com" << QString() << "it must start with http:// or https://";
        QTest::newRow("other scheme")
            << "ftp://films.example.com" << QString() << "it must start with http:// or https://";
        // Passes the scheme check, but nothing stands between the second and third slash, where
        // the host belongs.
        QTest::newRow("no host") << "http:///vexo" << QString() << "it names no host";
        QTest::newRow("query") << "https://films.example.com/?a=1" << QString()
                               << "it must not carry a query (\"?...\")";
        // A bare "?" makes a query that is present but empty, so testing the query's text alone
        // would let it through.
        QTest::newRow("empty query")
            << "https://films.example.com?" << QString() << "it must not carry a query (\"?...\")";
        QTest::newRow("fragment") << "https://films.example.com/#top" << QString()
                                  << "it must not carry a fragment (\"#...\")";
        QTest::newRow("user") << "https://me:pw@films.example.com" << QString()
                              << "it must not carry a user name or password";
    }

    void publicBaseUrls()
    {
        QFETCH(QString, text);
        QFETCH(QString, base);
        QFETCH(QString, error);
        const PublicBaseUrl parsed = PublicBaseUrl::parse(text);
        QCOMPARE(parsed.text(), base);
        QCOMPARE(parsed.isValid(), error.isEmpty());
        QCOMPARE(parsed.error(), error);
    }

    // The table compares whole messages; here just the beginning is fixed and the rest may vary.
    // The space inside the host is what makes the text invalid.
    void notAUrl()
    {
        const PublicBaseUrl parsed = PublicBaseUrl::parse("http://films example.com");
        QVERIFY(!parsed.isValid());
        QVERIFY(parsed.error().startsWith("it is not a URL"));
    }

    void settersPersist()
    {
        ApplicationSettings *s = freshStore(QByteArray());
        // A semicolon can start a comment in an ini file and the Chinese characters lie outside
        // ASCII; both must survive being stored.
        s->setComment(QString::fromUtf8("http://a.example;;广告;"));
        s->setUseWhat(1);
        s->setDomainName("media.example");
        s->setHttpAddress("10.1.2.3");
        s->setHttpPort(8080);
        s->setExportLinksType(2);
        s->setUseTimeRange(true);
        s->setTimeRange({"Mon Dec 14 10:00:00 2026", "Tue Dec 15 10:00:00 2026"});
        s->setSingleFileUploadLimit(5);
        s->setSingleFileConnectionsLimit(7);
        s->setSingleFileSourceLimit(9);
        // Resets without calling freshStore() again, which would move to a new, empty directory
        // where none of these values exist.
        vexo::test::resetSettings();
        s = &vexo::test::settings();
        QCOMPARE(s->comment(), QString::fromUtf8("http://a.example;;广告;"));
        QCOMPARE(s->useWhat(), 1);
        QCOMPARE(s->domainName(), QStringLiteral("media.example"));
        QCOMPARE(s->httpAddress(), QStringLiteral("10.1.2.3"));
        QCOMPARE(s->httpPort(), quint16(8080));
        QCOMPARE(s->exportLinksType(), 2);
        QCOMPARE(s->useTimeRange(), true);
        QCOMPARE(s->timeRange().size(), 2);
        QCOMPARE(s->singleFileUploadLimit(), 5);
        QCOMPARE(s->singleFileConnectionsLimit(), 7);
        QCOMPARE(s->singleFileSourceLimit(), 9);
    }

    void xmlCache_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("document") << QByteArray(
            "<content><trackerlist>a,b</trackerlist></content>");
        // The length is passed because the array would otherwise end at the first byte, which is
        // zero.
        QTest::newRow("binary") << QByteArray("\x00\x01\x02\xff", 4);
        QTest::newRow("large") << QByteArray(200000, 'x');
    }

    // The value is compared through a second store on the same directory, so it has to come from
    // what the first one saved.
    void xmlCache()
    {
        QFETCH(QByteArray, data);
        ApplicationSettings *s = freshStore(QByteArray());
        s->setXmlCache(data);
        vexo::test::resetSettings();
        QCOMPARE(vexo::test::settings().xmlCache(), data);
    }

    void damagedXmlCacheReadsEmpty()
    {
        ApplicationSettings *s = freshStore(QByteArray());
        // Writes past the setter into the case's own config.ini; freshStore() has to run first,
        // since it decides where configPath() points.
        QSettings raw(configPath(), QSettings::IniFormat);
        // 19 counts 4 leading bytes and 15 characters of text; without it the zero bytes would cut
        // the value short.
        raw.setValue("xmlCache", QByteArray("\x00\x00\x10\x00not zlib at all", 19));
        raw.sync();
        vexo::test::resetSettings();
        s = &vexo::test::settings();
        QVERIFY(s->xmlCache().isEmpty());
    }

    // freshStore() makes the case directory alone, so the metadata directory below it has to come
    // from the store.
    void metadataDirIsCreated()
    {
        ApplicationSettings *s = freshStore(QByteArray());
        QCOMPARE(s->metadataDir(), applicationDir() + "/metadata");
        QVERIFY(QFileInfo(s->metadataDir()).isDir());
    }
};

// The class with Q_OBJECT is defined in this .cpp file, so its moc output is included after it.
VEXO_TEST_MAIN(SettingsTest)
#include "SettingsTest.moc"
