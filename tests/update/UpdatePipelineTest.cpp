/*
 * Runs ApplicationUpdate against a real torrent engine and a local HTTP server, then checks the
 * downloaded package, the installed files, the started program and the stored configuration.
 * initTestCase writes the settings before the client engine is first used, then brings up the
 * seeding session and the engine. Each row of install_data becomes a package in seedDir, is
 * seeded, offered in the served document and downloaded on request. Rows that record the new
 * version go on to restart the engine and wait for the package to be removed. The rows share the
 * server, the seeder and the settings, so install() first puts the stored document back to version
 * 1.0.
 */
#include "TestServices.h"
#include "update/ApplicationUpdate.h"

#include "LocalHttpServer.h"
#include "LogCapture.h"
#include "TestEnvironment.h"
#include "UpdateTestSupport.h"
#include "ZipWriter.h"
#include "common/AppPaths.h"
#include "settings/ApplicationSettings.h"
#include "torrent/EngineHash.h"
#include "torrent/TorrentManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <memory>

using FileMap = QMap<QString, QByteArray>;

namespace {

// Two minutes in milliseconds, for the waits on a transfer or on the engine's clean-up.
constexpr int kTransferTimeout = 120000;

// Listening on port 0 makes the system pick a free port, which is read back. The probe closes on
// return, so nothing reserves the port afterwards; startEngine() passes a range that begins there.
int freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Used both to configure the engine and to look for the package and for the file the started
// program writes, so the two sides agree.
QString downloadDir()
{
    return applicationDir() + "/downloads";
}

} // namespace

// The whole update path on loopback: a second BitTorrent session in this process seeds the
// package, the document served over HTTP names it by magnet link, and the client downloads
// it through the engine and installs it.
class UpdatePipelineTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void install_data();
    void install();

private:
    // Seeds path from the second session; returns the magnet link with a peer hint.
    QString seed(const QString &path);
    void startEngine();

    LocalHttpServer server;
    // Declared before seeder and so destroyed after it, as the session serves its files from this
    // directory.
    QTemporaryDir seedDir;
    std::unique_ptr<lt::session> seeder;
};

void UpdatePipelineTest::initTestCase()
{
    // The engine reads its download directory once, when it is created.
    setConfigValue("downloadDir", downloadDir());
    // Makes the client fetch its update document from the local server.
    setConfigValue("RemoteConfigUrl", server.url().toString());
    QVERIFY(server.isListening());

    lt::settings_pack pack;
    // Loopback only, on a port the system chooses; seed() asks for the actual number when it
    // builds a link.
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    // With these four services off, the seeder neither announces itself nor talks to a router. The
    // client learns its address from the peer hint in the magnet link.
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_int(lt::settings_pack::alert_mask, lt::alert_category::error);
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    // Over uTP, the engine reaches every torrent from the same address pair, and a new
    // connection right after the previous one closed can stall until the retry a minute later.
    pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
    seeder = std::make_unique<lt::session>(pack);
    // The session opens its socket in the background and reports port 0 until then, which would
    // make the peer hint useless.
    QTRY_VERIFY_WITH_TIMEOUT(seeder->listen_port() != 0, 30000);

    startEngine();
}

// The client engine is shut down before the seeder it may still be connected to goes away.
void UpdatePipelineTest::cleanupTestCase()
{
    vexo::test::engine().shutdown();
    vexo::test::resetEngine();
    seeder.reset();
}

void UpdatePipelineTest::startEngine()
{
    const int port = freeLoopbackPort();
    QVERIFY(vexo::test::engine().start({port, port + 10}));
}

QString UpdatePipelineTest::seed(const QString &path)
{
    lt::file_storage files;
    lt::add_files(files, QFile::encodeName(path).toStdString());
    // Pieces of 16 KiB, so a 40,000-byte package has three. v1_only gives the torrent the v1 hash
    // that install() reads back from the link.
    lt::create_torrent maker(files, 16 * 1024, lt::create_torrent::v1_only);
    // The torrent holds the file name relative to its directory, so hashing and seeding both need
    // the parent as their base path.
    const std::string parent = QFile::encodeName(QFileInfo(path).absolutePath()).toStdString();
    lt::set_piece_hashes(maker, parent);
    std::vector<char> metainfo;
    // The generated metadata is encoded to bytes and parsed again, because the session needs a
    // torrent_info; from_span selects the constructor that reads a buffer.
    lt::bencode(std::back_inserter(metainfo), maker.generate());
    auto info = std::make_shared<lt::torrent_info>(metainfo, lt::from_span);

    lt::add_torrent_params params;
    params.ti = info;
    params.save_path = parent;
    const lt::torrent_handle handle = seeder->add_torrent(params);
    // On failure QTRY_VERIFY executes a plain return, which does not compile in a function
    // returning QString. The lambda absorbs it, and the check that follows turns the failure into
    // an empty link.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(handle.status().is_seeding, 30000); }();
    if (QTest::currentTestFailed())
        return QString();
    return QString::fromStdString(lt::make_magnet_uri(*info)) +
           QStringLiteral("&x.pe=127.0.0.1:%1").arg(seeder->listen_port());
}

void UpdatePipelineTest::install_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QList<ZipEntry>>("archive"); // the package's entries when it is a zip
    QTest::addColumn<QByteArray>("content");      // the package itself otherwise
    QTest::addColumn<bool>("executable");
    QTest::addColumn<FileMap>("installed"); // below the application directory
    QTest::addColumn<QString>("started");   // file the started program writes beside itself
    QTest::addColumn<bool>("recorded");

    // The script writes to a relative path, so started.txt appears beside it only if the program
    // is started with its own directory as working directory.
    const QByteArray program = "#!/bin/sh\necho started > started.txt\n";
    QTest::newRow("zip archive")
        << "update-2.0.zip"
        << QList<ZipEntry>{ZipEntry::dir("plugins/"),
                           ZipEntry::file("plugins/readme.txt", "new plugin"),
                           ZipEntry::file("share/big.bin", QByteArray(200000, 'b')),
                           ZipEntry::file("version.txt", "2.0")}
        << QByteArray() << false
        << FileMap{{"plugins/readme.txt", "new plugin"},
                   {"share/big.bin", QByteArray(200000, 'b')},
                   {"version.txt", "2.0"}}
        << QString() << true;
    // The refused entry leaves the installation partial: partial.txt is unpacked, but the stored
    // version must stay 1.0.
    QTest::newRow("zip archive with an unsafe entry")
        << "update-2.1.zip"
        << QList<ZipEntry>{ZipEntry::file("../../evil.txt", "x"),
                           ZipEntry::file("partial.txt", "p")}
        << QByteArray() << false << FileMap{{"partial.txt", "p"}} << QString() << false;
    QTest::newRow("executable program") << "setup.exe" << QList<ZipEntry>{} << program << true
                                        << FileMap{} << "started.txt" << true;
    // The download itself succeeds, but a file without the execute bit cannot be started, so
    // nothing is recorded.
    QTest::newRow("program without execute permission")
        << "setup-plain.EXE" << QList<ZipEntry>{} << program + "# plain\n"
        << false << FileMap{} << QString() << false;
    // Neither an archive nor a program: the file is downloaded and left alone, and the version
    // stays as it was.
    QTest::newRow("unknown type") << "notes.txt" << QList<ZipEntry>{} << QByteArray("notes")
                                  << false << FileMap{} << QString() << false;
}

void UpdatePipelineTest::install()
{
    QFETCH(QString, fileName);
    QFETCH(QList<ZipEntry>, archive);
    QFETCH(QByteArray, content);
    QFETCH(bool, executable);
    QFETCH(FileMap, installed);
    QFETCH(QString, started);
    QFETCH(bool, recorded);

    const QString package = seedDir.filePath(fileName);
    if (archive.isEmpty()) {
        QFile file(package);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // Set before seed(), since libtorrent notes a file's execute bit in the torrent it
        // creates.
        if (executable)
            QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
    } else {
        QVERIFY(writeZip(package, archive));
    }
    const QString magnet = seed(package);
    QVERIFY(!magnet.isEmpty());
    big_number hash;
    {
        lt::error_code ec;
        // Kept to ask the restarted engine at the end whether it still knows this torrent.
        hash = fromEngineHash(lt::parse_magnet_uri(magnet.toStdString(), ec).info_hashes.v1);
        QVERIFY(!ec);
    }

    AppConfig before;
    before.trackers = QStringList{"http://127.0.0.1:1/announce"};
    before.version = "1.0";
    // Undoes what an earlier row recorded; with 2.0 already stored, the offer would be nothing
    // new.
    vexo::test::settings().setXmlCache(before.toXml());
    AppConfig offered = before;
    offered.version = "2.0";
    offered.updateUri = magnet;
    server.setResponse(200, offered.toXml());

    // Created before the client, so the closing message cannot be missed, and anew for each row,
    // so that of an earlier row does not count.
    LogCapture log;
    const int requestsBefore = server.requestCount();
    auto update = std::make_unique<ApplicationUpdate>(vexo::test::settings(), vexo::test::engine());
    // The constructor starts the fetch by itself. Both conditions are needed: without the request
    // count the wait could end before the fetch began, and without fetchPending() before the reply
    // was handled.
    QTRY_VERIFY_WITH_TIMEOUT(server.requestCount() > requestsBefore && !fetchPending(*update),
                             30000);
    // Called by name through the meta-object, so a renamed slot shows up as a failure here and not
    // when compiling.
    QVERIFY(QMetaObject::invokeMethod(update.get(), "downloadUpdate"));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("Download update finished!"), kTransferTimeout);

    const QString downloaded = downloadDir() + '/' + fileName;
    QCOMPARE(vexo::test::readAll(downloaded), vexo::test::readAll(package));
    // The program runs as a process of its own, so its file appears some time after the download
    // is reported as finished.
    if (!started.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(downloadDir() + '/' + started), 30000);
    for (auto it = installed.cbegin(); it != installed.cend(); ++it)
        QCOMPARE(vexo::test::readAll(applicationDir() + '/' + it.key()), it.value());
    QVERIFY(!QFileInfo::exists(QFileInfo(applicationDir()).dir().filePath("evil.txt")));

    const AppConfig stored = AppConfig::fromXml(vexo::test::settings().xmlCache());
    // When nothing is recorded, version and link must both be those of "before": 1.0 and no link.
    QCOMPARE(stored.version, recorded ? QString("2.0") : QString("1.0"));
    QCOMPARE(stored.updateUri, recorded ? magnet : QString());
    QCOMPARE(stored.trackers, before.trackers);
    if (!recorded)
        return;

    // The next start removes the installed package, even though the restarted session no
    // longer knows its torrent.
    update.reset();
    // The client was given a reference to this engine, so it had to be destroyed first. A new
    // engine and a new client then stand for the next program start.
    vexo::test::engine().shutdown();
    vexo::test::resetEngine();
    startEngine();
    update = std::make_unique<ApplicationUpdate>(vexo::test::settings(), vexo::test::engine());
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(downloaded), kTransferTimeout);
    // Removing the file is not enough: the torrent must be gone from the engine as well.
    QTRY_VERIFY_WITH_TIMEOUT(!vexo::test::engine().find(hash).is_valid(), kTransferTimeout);
}

VEXO_TEST_MAIN(UpdatePipelineTest)
#include "UpdatePipelineTest.moc"
