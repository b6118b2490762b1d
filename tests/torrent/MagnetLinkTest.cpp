/*
 * Feeds magnet links to parseMagnetLink and checks what comes out: first which links are read at
 * all, then what restrictToReachable leaves of their trackers, web seeds, peers and DHT nodes.
 * Each test runs once per row of its _data function. The second test puts a row's tail behind a
 * valid link, so parsing has to succeed and the filtering decides the result. No session is opened
 * here; the checks work on the add_torrent_params alone.
 */
#include "torrent/NetworkPolicy.h"
#include "torrent/TorrentLinkText.h"

#include "common/BigNumber.h"
#include "torrent/EngineHash.h"

#include "TestEnvironment.h"

#include <QApplication>

#include <string>
#include <vector>

namespace {

// Lower case, because it is compared as text with what hashToLowerHex returns.
const QString kHash = QStringLiteral("0123456789abcdef0123456789abcdef01234567");

QStringList texts(const std::vector<std::string> &strings)
{
    QStringList list;
    for (const std::string &text : strings)
        list << QString::fromStdString(text);
    return list;
}

// Joins address and port with a plain colon, without the brackets an IPv6 peer has in a link:
// [::1]:6883 comes out as ::1:6883.
QStringList texts(const std::vector<lt::tcp::endpoint> &peers)
{
    QStringList list;
    for (const lt::tcp::endpoint &peer : peers)
        list << QString::fromStdString(peer.address().to_string()) + ':' +
                    QString::number(peer.port());
    return list;
}

} // namespace

// Magnet links as the engine reads them before adding the torrent, with the loopback switch
// on (as in every test): what the link names on other machines never reaches the session.
class MagnetLinkTest : public QObject
{
    Q_OBJECT
private slots:
    void readsLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QStringList>("seeds");
        QTest::newRow("plain") << "magnet:?xt=urn:btih:" + kHash + "&dn=movie.mp4" << true
                               << QStringList();
        QTest::newRow("capital scheme") << "MAGNET:?xt=urn:btih:" + kHash << true << QStringList();
        // The &c=2 has to stay in the seed's address instead of being cut off as a parameter of
        // the link.
        QTest::newRow("http seed")
            << "Magnet:?xt=urn:btih:" + kHash + "&http_seed=http://127.0.0.1:9/a?b=1&c=2" << true
            << QStringList{"http://127.0.0.1:9/a?b=1&c=2"};
        QTest::newRow("hash not hex") << "magnet:?xt=urn:btih:ZZZZ" << false << QStringList();
        QTest::newRow("no hash") << "magnet:?dn=movie.mp4" << false << QStringList();
        QTest::newRow("other scheme")
            << "http://127.0.0.1/?xt=urn:btih:" + kHash << false << QStringList();
        QTest::newRow("empty") << QString() << false << QStringList();
    }

    void readsLinks()
    {
        QFETCH(QString, link);
        QFETCH(bool, readable);
        QFETCH(QStringList, seeds);
        const std::optional<lt::add_torrent_params> params = parseMagnetLink(link);
        QCOMPARE(params.has_value(), readable);
        // An unreadable link ends here, its expected refusal already compared above; the reads
        // below need a value.
        if (!params)
            return;
        QCOMPARE(hashToLowerHex(fromEngineHash(params->info_hashes.v1)), kHash);
        QCOMPARE(texts(params->url_seeds), seeds);
    }

    void keepsOnlyThisMachine_data()
    {
        QTest::addColumn<QString>("tail");
        QTest::addColumn<QStringList>("trackers");
        QTest::addColumn<QStringList>("seeds");
        QTest::addColumn<QStringList>("peers");
        QTest::newRow("trackers") << "&tr=http://127.0.0.1:6969/a&tr=udp://192.0.2.1:80"
                                  << QStringList{"http://127.0.0.1:6969/a"} << QStringList()
                                  << QStringList();
        // Seeds from ws and from http_seed are both filtered, and the host name localhost counts
        // as this machine just like its address.
        QTest::newRow("web seeds")
            << "&ws=http://192.0.2.1/m.mp4&ws=http://localhost/m.mp4&http_seed=http://192.0.2.2/m"
            << QStringList() << QStringList{"http://localhost/m.mp4"} << QStringList();
        QTest::newRow("peers") << "&x.pe=192.0.2.7:6881&x.pe=127.0.0.1:6882&x.pe=[::1]:6883"
                               << QStringList() << QStringList()
                               << QStringList{"127.0.0.1:6882", "::1:6883"};
        QTest::newRow("dht node") << "&dht=192.0.2.9:6881" << QStringList() << QStringList()
                                  << QStringList();
    }

    void keepsOnlyThisMachine()
    {
        QFETCH(QString, tail);
        QFETCH(QStringList, trackers);
        QFETCH(QStringList, seeds);
        QFETCH(QStringList, peers);
        std::optional<lt::add_torrent_params> params =
            parseMagnetLink("magnet:?xt=urn:btih:" + kHash + tail);
        QVERIFY(params);
        restrictToReachable(*params);
        QCOMPARE(texts(params->trackers), trackers);
        // Tiers belong to trackers by index, so a dropped tracker must take its tier along: of the
        // two in the first row, one of each is left.
        QCOMPARE(params->tracker_tiers.size(), params->trackers.size());
        QCOMPARE(texts(params->url_seeds), seeds);
        // An http_seed parameter comes out in url_seeds, as the rows of readsLinks show, so this
        // separate list has to stay empty.
        QVERIFY(params->http_seeds.empty());
        QCOMPARE(texts(params->peers), peers);
        QVERIFY(params->dht_nodes.empty());
    }
};

VEXO_TEST_MAIN(MagnetLinkTest)
#include "MagnetLinkTest.moc"
