/*
 * Checks the path from a libtorrent peer record to the values of one table row. PeerRow reduces
 * the record to plain fields, with the connection kind as a small integer. OnlineUserDialog then
 * turns such a row into an ordered list of display values. The number and its name are tested
 * together because the two classes have to agree on the same codes. The flag images are looked up
 * separately in the compiled-in resources, keyed by country code.
 */
#include "torrent/PeerRow.h"
#include "models/Formatters.h"
#include "window/monitor/OnlineUserDialog.h"

#include "TestEnvironment.h"

#include <QApplication>
#include <QFile>
#include <QIcon>

#include <libtorrent/address.hpp>
#include <libtorrent/peer_info.hpp>

// QFETCH and addColumn pass values through the Qt meta-type system, which has to know this
// libtorrent type. The declaration must stand at global scope, ahead of the first use as a column
// type.
Q_DECLARE_METATYPE(lt::peer_info::connection_type_t)

class PeerRowTest : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with its table by name: connectionType runs once for each row that
    // connectionType_data adds, so the two must be renamed together.
    void connectionType_data();
    void connectionType();
    void fromPeerInfo();
    void rowValues_data();
    void rowValues();
    void flagResources_data();
    void flagResources();
};

void PeerRowTest::connectionType_data()
{
    QTest::addColumn<lt::peer_info::connection_type_t>("kind");
    QTest::addColumn<bool>("utp");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::newRow("bittorrent over tcp")
        << lt::peer_info::standard_bittorrent << false << 0 << "Standard bittorrent";
    // The kind is the same as in the row above; the uTP socket flag alone moves the result from 0
    // to 3.
    QTest::newRow("bittorrent over utp")
        << lt::peer_info::standard_bittorrent << true << 3 << "Bittorrent utp";
    QTest::newRow("web seed") << lt::peer_info::web_seed << false << 1 << "Web seed";
    QTest::newRow("http seed") << lt::peer_info::http_seed << false << 2 << "Http seed";
    // With no bit set there is no match, so the code is -1 and its name is a null string.
    QTest::newRow("no kind") << lt::peer_info::connection_type_t{} << false << -1 << QString();
    // The kind is a bit field and can hold several bits. A combination has to give -1; testing bit
    // by bit would wrongly settle on 1 or 2.
    QTest::newRow("two kinds at once")
        << (lt::peer_info::web_seed | lt::peer_info::http_seed) << false << -1 << QString();
}

void PeerRowTest::connectionType()
{
    QFETCH(lt::peer_info::connection_type_t, kind);
    QFETCH(bool, utp);
    QFETCH(int, type);
    QFETCH(QString, name);
    lt::peer_info peer;
    peer.connection_type = kind;
    peer.flags = utp ? lt::peer_info::utp_socket : lt::peer_flags_t{};
    QCOMPARE(PeerRow::connectionTypeOf(peer), type);
    QCOMPARE(OnlineUserDialog::connectionTypeName(type), name);
    // QString's comparison treats null and empty as equal, so the check above would also pass for
    // "". This one tells the two apart.
    QCOMPARE(OnlineUserDialog::connectionTypeName(type).isNull(), name.isNull());
}

void PeerRowTest::fromPeerInfo()
{
    lt::peer_info peer;
    peer.ip = lt::tcp::endpoint(lt::make_address_v4("10.1.2.3"), 6881);
    peer.client = "Client \xc3\xa9 1.0"; // UTF-8
    peer.connection_type = lt::peer_info::standard_bittorrent;
    // A quarter is exact in binary floating point, so the value can be compared without tolerance.
    peer.progress = 0.25f;
    peer.payload_down_speed = 1000;
    peer.payload_up_speed = 2000;
    // 5 << 32 is 21474836480. Its low 32 bits are all zero, so a total squeezed through a 32-bit
    // integer would come out as 0.
    peer.total_download = Q_INT64_C(5) << 32;
    peer.total_upload = 77;
    const PeerRow row = PeerRow::fromPeerInfo(peer, "/movies/a.mp4", "DE");
    QCOMPARE(row.address, QString("10.1.2.3"));
    QCOMPARE(row.fileName, QString("/movies/a.mp4"));
    QCOMPARE(row.country, QString("DE"));
    QCOMPARE(row.client, QString::fromUtf8("Client \xc3\xa9 1.0"));
    QCOMPARE(row.connectionType, 0);
    QCOMPARE(row.progress, 0.25f);
    QCOMPARE(row.downloadRate, 1000);
    QCOMPARE(row.uploadRate, 2000);
    QCOMPARE(row.downloaded, Q_INT64_C(5) << 32);
    QCOMPARE(row.uploaded, Q_INT64_C(77));
}

void PeerRowTest::rowValues_data()
{
    QTest::addColumn<float>("progress");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("progressText");
    QTest::addColumn<QString>("connectionText");
    QTest::newRow("half") << 0.5f << 0 << "50.0%"
                          << "Standard bittorrent";
    QTest::newRow("nothing yet") << 0.0f << 3 << "0.0%"
                                 << "Bittorrent utp";
    QTest::newRow("complete") << 1.0f << 1 << "100.0%"
                              << "Web seed";
    // Code 7 lies outside the known 0 to 3. The row is still produced, with an empty connection
    // text instead of a failure.
    QTest::newRow("unknown connection type") << 0.333f << 7 << "33.3%" << QString();
}

void PeerRowTest::rowValues()
{
    QFETCH(float, progress);
    QFETCH(int, type);
    QFETCH(QString, progressText);
    QFETCH(QString, connectionText);
    PeerRow peer;
    peer.address = "192.0.2.7";
    peer.fileName = "/srv/film.mkv";
    peer.connectionType = type;
    peer.client = "Peer/2";
    peer.progress = progress;
    peer.downloadRate = 3 << 20;
    peer.uploadRate = 2048;
    peer.downloaded = 1023;
    // 3 << 30 is 3221225472, more than a signed 32-bit int can hold, hence the 64-bit constant.
    peer.uploaded = Q_INT64_C(3) << 30;
    // The order of this list is the order of the columns, so a column that moves must move here
    // too. Rates and sizes go through the shared formatters: the test fixes which formatter each
    // column uses, not the wording it produces.
    const QList<QVariant> expected{
        "192.0.2.7",       "/srv/film.mkv",  connectionText,
        "Peer/2",          progressText,     formatSpeed(3 << 20),
        formatSpeed(2048), formatSize(1023), formatSize(Q_INT64_C(3) << 30)};
    QCOMPARE(OnlineUserDialog::rowValues(peer), expected);
}

void PeerRowTest::flagResources_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("present");
    QTest::newRow("us") << "us" << true;
    QTest::newRow("de") << "de" << true;
    QTest::newRow("cn") << "cn" << true;
    // Resource paths are case-sensitive. PeerRow keeps a country such as "DE" as it was given, so
    // a path built from it needs the code in lower case.
    QTest::newRow("upper case is not a flag name") << "US" << false;
    QTest::newRow("no country") << "" << false;
}

void PeerRowTest::flagResources()
{
    QFETCH(QString, code);
    QFETCH(bool, present);
    const QString path = QString(":/flags/%1.png").arg(code);
    QCOMPARE(QFile::exists(path), present);
    // A missing or undecodable image gives a pixmap of size 0x0, so the size check also proves
    // that the file loads as a picture.
    if (present)
        QCOMPARE(QIcon(path).pixmap(16, 11).size(), QSize(16, 11));
}

// The Q_OBJECT class is declared in a .cpp file, so its generated .moc has to be included after
// it; without that the program doesn't link.
VEXO_TEST_MAIN(PeerRowTest)
#include "PeerRowTest.moc"
