#include "torrent/TorrentManager.h"

#include "TestEnvironment.h"
#include "TorrentTestSupport.h"

#include <QTemporaryDir>

#include <libtorrent/peer_info.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_flags.hpp>

#include <memory>

using namespace vexo::test;

// The figures the engine keeps of its torrents, against a real session on 127.0.0.1: they
// follow what the session does to its torrents without a pass over them, and an answer
// waited for with whenCurrent shows every change made before it was asked.
class TorrentFiguresTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(work.isValid()); }
    void figuresFollowTheTorrents();

private:
    // Waits for the engine's figures to be current; false when they did not come in time.
    static bool current(TorrentManager &engine)
    {
        bool done = false;
        engine.whenCurrent([&done] { done = true; });
        return QTest::qWaitFor([&done] { return done; }, 10000);
    }

    big_number movie(const QString &name, qint64 size, QString *path, QString *torrent)
    {
        *path = work.filePath("movies/" + name + "/" + name + ".mp4");
        *torrent = work.filePath("torrents/" + name + ".torrent");
        if (!writeRandomFile(*path, size, quint32(size)))
            return {};
        return createTorrentFile(*torrent, work.filePath("movies/" + name),
                                 {{name + ".mp4", size}});
    }

    QTemporaryDir work;
};

void TorrentFiguresTest::figuresFollowTheTorrents()
{
    TorrentManager engine(work.filePath("downloads"), {"mp4"});
    QVERIFY(engine.start({0, 0}));
    QString pathA, torrentA, pathB, torrentB;
    const qint64 sizeB = 2 * 1024 * 1024 + 17;
    const big_number a = movie("a", 300 * 1024, &pathA, &torrentA);
    const big_number b = movie("b", sizeB, &pathB, &torrentB);
    QVERIFY(!a.isZero() && !b.isZero());

    // Added: both torrents are counted once the session has checked them.
    QVERIFY(engine.add(torrentA, pathA).is_valid());
    QVERIFY(engine.add(torrentB, pathB).is_valid());
    QCOMPARE(engine.totals().registeredCount(), 2);
    // The update taken in after the question reports every torrent added before it.
    QVERIFY(current(engine));
    QVERIFY(engine.transfersReported());
    QVERIFY(engine.transferItem(a) && engine.transferItem(b));
    QTRY_VERIFY_WITH_TIMEOUT(current(engine) && engine.totals().seeding == 2, 30000);
    QCOMPARE(engine.transferItem(a)->state, TorrentState::Seeding);
    QCOMPARE(engine.totals().peers, 0);
    QVERIFY(engine.connectedPeers().isEmpty());

    // Held and released: the answer after each shows it.
    engine.holdSeed(a);
    QVERIFY(current(engine));
    QVERIFY(engine.transferItem(a)->paused);
    engine.releaseSeed(a);
    QVERIFY(current(engine));
    QVERIFY(!engine.transferItem(a)->paused);

    // A peer that connects and stays idle (it wants nothing) changes no payload figure, and
    // the session's next update of the torrent may come a second or two later: the first
    // answer after its handshake has it already.
    {
        lt::session_params params = loopbackSessionParams();
        params.settings.set_bool(lt::settings_pack::close_redundant_connections, false);
        lt::session peer(std::move(params));
        lt::add_torrent_params add;
        lt::error_code ec;
        add.ti = std::make_shared<lt::torrent_info>(torrentA.toStdString(), ec);
        QVERIFY(!ec);
        add.save_path = work.filePath("idle-peer").toStdString();
        add.flags = lt::torrent_flags::upload_mode;
        const lt::torrent_handle idle = peer.add_torrent(std::move(add));
        idle.connect_peer(lt::tcp::endpoint(lt::make_address_v4("127.0.0.1"),
                                            static_cast<unsigned short>(engine.listenPort())));
        // The engine's handshake reached the peer: the engine has taken the connection.
        const auto handshaken = [&idle] {
            std::vector<lt::peer_info> infos;
            idle.get_peer_info(infos);
            return !infos.empty() && !infos.front().pid.is_all_zeros();
        };
        QTRY_VERIFY_WITH_TIMEOUT(handshaken(), 10000);
        QVERIFY(current(engine));
        QCOMPARE(engine.totals().peers, 1);
        const QVector<PeerRow> peers = engine.connectedPeers();
        QCOMPARE(peers.size(), 1);
        QCOMPARE(peers.front().fileName, pathA);

        // The peer leaves.
        peer.remove_torrent(idle);
        QTRY_VERIFY_WITH_TIMEOUT(current(engine) && engine.totals().peers == 0, 10000);
        QVERIFY(engine.connectedPeers().isEmpty());
        QCOMPARE(engine.transferItem(a)->peers, 0);
    }

    // A transfer: what was uploaded shows in the torrent's figures and in the sums.
    {
        PeerSession peer;
        const lt::torrent_handle download =
            peer.download(torrentB, work.filePath("peer"), engine.listenPort());
        QVERIFY(download.is_valid());
        QTRY_VERIFY_WITH_TIMEOUT(download.status().is_seeding, 60000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(current(engine) && engine.totals().uploaded >= sizeB, 10000);
    QVERIFY(engine.transferFigures(b).uploaded >= sizeB);
    QCOMPARE(engine.transferFigures(a).uploaded, qint64(0));

    // Removed: it leaves the figures and the sums.
    engine.remove(a);
    QCOMPARE(engine.totals().registeredCount(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(current(engine) && !engine.transferItem(a), 10000);
    QCOMPARE(engine.totals().seeding, 1);
    QVERIFY(engine.totals().uploaded >= sizeB);
}

VEXO_TEST_MAIN(TorrentFiguresTest)
#include "TorrentFiguresTest.moc"
