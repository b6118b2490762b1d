#include "torrent/UploadActivity.h"

#include "TestEnvironment.h"

#include <QtTest>

#include <algorithm>

using namespace std::chrono_literals;

// Which torrents the uploading list holds as the session's state updates come and go.
class UploadActivityTest : public QObject
{
    Q_OBJECT
private slots:
    void followsTheUpdates();
};

namespace {

lt::torrent_status statusOf(char id, int uploadRate)
{
    lt::torrent_status status;
    status.info_hashes.v1[0] = std::uint8_t(id);
    status.upload_payload_rate = uploadRate;
    return status;
}

QString idsOf(const std::vector<lt::torrent_status> &statuses)
{
    QString ids;
    for (const lt::torrent_status &status : statuses)
        ids.append(QChar(char(status.info_hashes.v1[0])));
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

void UploadActivityTest::followsTheUpdates()
{
    UploadActivity activity;
    const UploadActivity::Clock::time_point t0{};
    QCOMPARE(idsOf(activity.uploading(t0)), QString());

    // Only what moves is listed; an update leaves out the torrents that did not change.
    activity.update({statusOf('a', 5000), statusOf('b', 0), statusOf('c', 70)}, t0);
    QCOMPARE(idsOf(activity.uploading(t0)), QString("ac"));

    // An update saying that c stopped takes it out; a's absence from that one update
    // does not, since the session updates a moving torrent only once a second.
    activity.update({statusOf('c', 0)}, t0 + 800ms);
    QCOMPARE(idsOf(activity.uploading(t0 + 800ms)), QString("a"));

    // A torrent the session stopped updating without a last word is let go once it has
    // been left out for longer than that, and so is one that was removed.
    activity.update({statusOf('d', 10)}, t0 + 1600ms);
    QCOMPARE(idsOf(activity.uploading(t0 + 2400ms)), QString("ad"));
    QCOMPARE(idsOf(activity.uploading(t0 + 3s)), QString("d"));
    activity.update({}, t0 + 5s);
    QCOMPARE(idsOf(activity.uploading(t0 + 5s)), QString());

    // The latest figures replace the earlier ones.
    activity.update({statusOf('a', 1), statusOf('a', 900)}, t0 + 6s);
    QCOMPARE(activity.uploading(t0 + 6s).size(), std::size_t(1));
    QCOMPARE(activity.uploading(t0 + 6s).front().upload_payload_rate, 900);
}

VEXO_TEST_MAIN(UploadActivityTest)
#include "UploadActivityTest.moc"
