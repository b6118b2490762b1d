#include "torrent/TransferActivity.h"

#include "torrent/EngineHash.h"

#include "TestEnvironment.h"

#include <QtTest>

#include <algorithm>

using namespace std::chrono_literals;

// What the record of transfers holds as the session's state updates come and go.
class TransferActivityTest : public QObject
{
    Q_OBJECT
private slots:
    void uploadingFollowsTheUpdates();
    void totalsOutliveTheRates();
    void changesAreJournalled();
};

namespace {

lt::torrent_status statusOf(char id, int uploadRate, qint64 uploaded = 0, int downloadRate = 0,
                            qint64 downloaded = 0)
{
    lt::torrent_status status;
    status.info_hashes.v1[0] = std::uint8_t(id);
    status.upload_payload_rate = uploadRate;
    status.total_payload_upload = uploaded;
    status.download_payload_rate = downloadRate;
    status.total_payload_download = downloaded;
    return status;
}

big_number hashOf(char id)
{
    return fromEngineHash(statusOf(id, 0).info_hashes.v1);
}

QString idsOf(const std::vector<TransferItem> &items)
{
    QString ids;
    for (const TransferItem &item : items)
        ids.append(QChar(char(item.hash.data()[0])));
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

void TransferActivityTest::uploadingFollowsTheUpdates()
{
    TransferActivity activity;
    const TransferActivity::Clock::time_point t0{};
    QCOMPARE(idsOf(activity.uploading(t0)), QString());

    // Only what moves is listed; an update leaves out the torrents that did not change.
    activity.update({statusOf('a', 5000), statusOf('b', 0), statusOf('c', 70)}, t0);
    QCOMPARE(idsOf(activity.uploading(t0)), QString("ac"));

    // An update saying that c stopped takes it out; a's absence from that one update
    // does not, since the session updates a moving torrent only once a second.
    activity.update({statusOf('c', 0)}, t0 + 800ms);
    QCOMPARE(idsOf(activity.uploading(t0 + 800ms)), QString("a"));

    // A torrent the session stopped updating without a last word is let go once it has
    // been left out for longer than that; one that left the session goes at once.
    activity.update({statusOf('d', 10), statusOf('e', 10)}, t0 + 1600ms);
    activity.forget(hashOf('e'));
    QCOMPARE(idsOf(activity.uploading(t0 + 2400ms)), QString("ad"));
    QCOMPARE(idsOf(activity.uploading(t0 + 3s)), QString("d"));
    QCOMPARE(idsOf(activity.uploading(t0 + 5s)), QString());

    // The latest figures replace the earlier ones.
    activity.update({statusOf('a', 1), statusOf('a', 900)}, t0 + 6s);
    QCOMPARE(activity.uploading(t0 + 6s).size(), std::size_t(1));
    QCOMPARE(activity.uploading(t0 + 6s).front().uploadRate, 900);
}

void TransferActivityTest::totalsOutliveTheRates()
{
    TransferActivity activity;
    const TransferActivity::Clock::time_point t0{};
    for (const char id : {'a', 'b', 'c'})
        activity.setRegistered(hashOf(id), true);
    activity.update(
        {statusOf('a', 100, 4000, 0, 0), statusOf('b', 0, 0, 50, 7000), statusOf('c', 0, 0)}, t0);
    TransferActivity::Totals totals = activity.totals(t0);
    QCOMPARE(totals.uploaded, qint64(4000));
    QCOMPARE(totals.downloaded, qint64(7000));
    QCOMPARE(totals.uploadRate, qint64(100));
    QCOMPARE(totals.downloadRate, qint64(50));

    // Torrents that are not registered are left out of every sum.
    activity.setRegistered(hashOf('a'), false);
    totals = activity.totals(t0);
    QCOMPARE(totals.uploaded, qint64(0));
    QCOMPARE(totals.uploadRate, qint64(0));
    QCOMPARE(totals.downloaded, qint64(7000));
    activity.setRegistered(hashOf('a'), true);

    // Once the updates stop, the rates no longer count but what was moved still does.
    totals = activity.totals(t0 + 10s);
    QCOMPARE(totals.uploaded, qint64(4000));
    QCOMPARE(totals.downloaded, qint64(7000));
    QCOMPARE(totals.uploadRate, qint64(0));
    QCOMPARE(totals.downloadRate, qint64(0));

    // A restarted torrent counts from zero again, and a removed one not at all.
    activity.update({statusOf('a', 0, 0)}, t0 + 11s);
    activity.forget(hashOf('b'));
    totals = activity.totals(t0 + 11s);
    QCOMPARE(totals.uploaded, qint64(0));
    QCOMPARE(totals.downloaded, qint64(0));
}

void TransferActivityTest::changesAreJournalled()
{
    // What a page reads to bring only the rows that changed up to date.
    TransferActivity activity;
    const TransferActivity::Clock::time_point t0{};
    const quint64 start = activity.changeCount();
    activity.update({statusOf('a', 100), statusOf('b', 0)}, t0);
    std::vector<big_number> changed;
    QVERIFY(activity.changedSince(start, t0, &changed));
    QCOMPARE(changed, (std::vector<big_number>{hashOf('a'), hashOf('b')}));

    // The same figures again change no row; rates that went stale do, without an update.
    quint64 seen = activity.changeCount();
    activity.update({statusOf('b', 0)}, t0 + 1s);
    QVERIFY(activity.changedSince(seen, t0 + 1s, &changed));
    QVERIFY(changed.empty());
    QVERIFY(activity.changedSince(seen, t0 + 5s, &changed));
    QCOMPARE(changed, std::vector<big_number>{hashOf('a')});

    // Registering and removal change rows too.
    seen = activity.changeCount();
    activity.setRegistered(hashOf('c'), true);
    activity.forget(hashOf('b'));
    QVERIFY(activity.changedSince(seen, t0 + 5s, &changed));
    QCOMPARE(changed, (std::vector<big_number>{hashOf('c'), hashOf('b')}));

    // A reader from too far back is told to start over.
    for (int i = 0; i < 300000; ++i)
        activity.update({statusOf('a', i % 2)}, t0 + 6s);
    QVERIFY(!activity.changedSince(seen, t0 + 6s, &changed));
    QVERIFY(activity.changedSince(activity.changeCount(), t0 + 6s, &changed));
    QVERIFY(changed.empty());
}

VEXO_TEST_MAIN(TransferActivityTest)
#include "TransferActivityTest.moc"
