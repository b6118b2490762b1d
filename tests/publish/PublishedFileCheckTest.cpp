#include "publish/PublishedFileCheck.h"
#include "TestServices.h"

#include "common/ConfinedOpen.h"
#include "publish/TorrentCreatorThread.h"
#include "settings/ApplicationSettings.h"
#include "torrent/TorrentManager.h"

#include "PublishTestSupport.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace vexo::test;
using namespace std::chrono_literals;

// The start-up check runs on several threads: whatever order they finish in, the owner's
// thread must get every movie once, in the order it asked, with the verdict of that movie.
class PublishedFileCheckTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void resultsComeInJobOrder_data();
    void resultsComeInJobOrder();
    void abandonedCheckEndsPromptly();
    void onlyTheHashedContentIsConfirmed_data();
    void onlyTheHashedContentIsConfirmed();

private:
    enum class Kind { Published, Damaged, MovieAway };
    // Far more movies than the threads may run ahead of the taker, so that they wait for
    // room as well as for work.
    static constexpr int kMovies = 450;
    static Kind kindOf(int i)
    {
        return i % 5 == 3 ? Kind::Damaged : i % 7 == 4 ? Kind::MovieAway : Kind::Published;
    }

    std::vector<PublishedFileCheck::Job> jobs;
    QTemporaryDir scratch;
};

void PublishedFileCheckTest::initTestCase()
{
    writePublishConfig(QStringLiteral("mkv"), 16, QString(),
                       scratch.filePath(QStringLiteral("dl")));
    QVERIFY(vexo::test::engine().start({0, 0}));

    // One movie and its torrent, copied into a directory per job: checking reads every copy.
    const QString movie = scratch.filePath(QStringLiteral("source/film.mkv"));
    const QString torrent = scratch.filePath(QStringLiteral("source/film.torrent"));
    QVERIFY(writeRandomFile(movie, 50000, 7));
    TorrentCreatorThread creator;
    QVERIFY(runCreation(creator, movie, torrent));
    QVERIFY(creator.succeeded());

    for (int i = 0; i < kMovies; ++i) {
        const QString dir = scratch.filePath(QStringLiteral("movies/%1").arg(i));
        QVERIFY(QDir().mkpath(dir));
        PublishedFileCheck::Job job{
            QStringLiteral("key"), dir + "/film.mkv", dir + "/film.torrent", false, dir,
            FileVersion()};
        if (kindOf(i) != Kind::MovieAway)
            QVERIFY(QFile::copy(movie, job.movie));
        if (kindOf(i) == Kind::Damaged) {
            QFile damaged(job.torrentPath);
            QVERIFY(damaged.open(QIODevice::WriteOnly));
            damaged.write("d4:infod6:lengthi-5e");
        } else {
            QVERIFY(QFile::copy(torrent, job.torrentPath));
        }
        jobs.push_back(job);
    }
}

void PublishedFileCheckTest::cleanupTestCase()
{
    vexo::test::resetEngine();
}

void PublishedFileCheckTest::resultsComeInJobOrder()
{
    // Every damaged torrent and every missing movie is reported, once.
    for (int i = 0; i < kMovies; ++i) {
        if (kindOf(i) == Kind::Damaged)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Invalied torrent: "));
        else if (kindOf(i) == Kind::MovieAway)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Storage not exist:"));
    }
    QFETCH(bool, whenTold);
    std::atomic_int told{0};
    std::function<void()> tell;
    if (whenTold)
        tell = [&told] { ++told; };
    PublishedFileCheck check(jobs, &vexo::test::engine(), vexo::test::settings().movieExts(), tell);
    std::vector<CheckedFile> results;
    int seen = 0;
    while (!check.done()) {
        if (!whenTold) {
            // Small portions with short waits.
            std::vector<CheckedFile> portion = check.take(7, 5ms);
            QVERIFY(portion.size() <= 7);
            for (CheckedFile &file : portion)
                results.push_back(std::move(file));
            continue;
        }
        // Only once told, then everything ready without waiting, as the publisher does: a
        // result nobody is told about leaves the taker waiting here for good.
        QVERIFY2(QTest::qWaitFor([&] { return told.load() != seen; }, 60000),
                 qPrintable(QStringLiteral("not told after %1 results").arg(results.size())));
        seen = told.load();
        std::vector<CheckedFile> portion;
        do {
            portion = check.take(7, 0ms);
            for (CheckedFile &file : portion)
                results.push_back(std::move(file));
        } while (portion.size() == 7);
    }
    QCOMPARE(int(results.size()), kMovies);
    QVERIFY(check.take(7, 1ms).empty());
    for (int i = 0; i < kMovies; ++i) {
        const CheckedFile &file = results[std::size_t(i)];
        QCOMPARE(file.movie, jobs[std::size_t(i)].movie);
        QCOMPARE(file.torrentPath, jobs[std::size_t(i)].torrentPath);
        switch (kindOf(i)) {
        case Kind::Published:
            QVERIFY(file.published);
            QVERIFY(file.seed.isValid());
            QCOMPARE(file.seed.moviePath, file.movie);
            QCOMPARE(file.torrentTime, QFileInfo(file.torrentPath).lastModified());
            break;
        case Kind::Damaged:
            QVERIFY(!file.published);
            QVERIFY(!file.seed.isValid());
            break;
        case Kind::MovieAway:
            // An unmounted disk keeps the movie published, without seeding it.
            QVERIFY(file.published);
            QVERIFY(!file.seed.isValid());
            break;
        }
    }
}

void PublishedFileCheckTest::resultsComeInJobOrder_data()
{
    QTest::addColumn<bool>("whenTold");
    QTest::newRow("taker waits") << false;
    QTest::newRow("taker is told") << true;
}

void PublishedFileCheckTest::abandonedCheckEndsPromptly()
{
    // The owner goes while the threads wait for room: the destructor must not hang on them.
    auto check = std::make_unique<PublishedFileCheck>(jobs, &vexo::test::engine(),
                                                      vexo::test::settings().movieExts());
    std::size_t taken = 0;
    while (taken == 0)
        taken = check->take(3, 50ms).size();
    check.reset();
}

void PublishedFileCheckTest::onlyTheHashedContentIsConfirmed_data()
{
    // What was done to the movie while the program was stopped, and whether the version
    // recorded when it was hashed is still known.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("untouched") << "none" << true << true;
    QTest::newRow("untouched, version not recorded") << "none" << false << true;
    QTest::newRow("copied back with its time (a disk mounted anew)") << "copy" << true << true;
    QTest::newRow("copied back, a new time") << "new copy" << true << false;
    QTest::newRow("another file of the same size renamed over") << "other" << true << false;
    QTest::newRow("same, version not recorded") << "other" << false << false;
    QTest::newRow("same, with the movie's time") << "other timed" << true << false;
    QTest::newRow("rewritten in place, same size") << "rewrite" << true << false;
    QTest::newRow("a link to a copy of the movie") << "link" << true << false;
    QTest::newRow("a link to a same-size secret") << "secret link" << true << false;
    QTest::newRow("its directory a link to a copy") << "directory link" << true << false;
}

void PublishedFileCheckTest::onlyTheHashedContentIsConfirmed()
{
    QFETCH(QString, change);
    QFETCH(bool, recorded);
    QFETCH(bool, confirmed);
    // Four pieces of 16 KiB: the first and last differ from the rest.
    const QString root = scratch.filePath(QStringLiteral("confirm/") + QTest::currentDataTag());
    const QString outside = root + QStringLiteral(".outside");
    const QString dir = root + QStringLiteral("/sub");
    const QString movie = dir + QStringLiteral("/film.mkv");
    const QString torrent = root + QStringLiteral(".torrent");
    QVERIFY(writeRandomFile(movie, 60000, 31));
    TorrentCreatorThread creator;
    QVERIFY(runCreation(creator, movie, torrent));
    QVERIFY(creator.succeeded());
    const FileVersion hashed = creator.hashedVersion();
    QVERIFY(hashed.isValid());
    QCOMPARE(versionBeneath(root, movie), hashed);
    const QByteArray original = readAll(movie);

    const auto replaceBy = [&](const QString &source) {
        return ::rename(QFile::encodeName(source).constData(),
                        QFile::encodeName(movie).constData()) == 0;
    };
    QVERIFY(QDir().mkpath(outside));
    const QString copy = outside + QStringLiteral("/film.mkv");
    QVERIFY(QFile::copy(movie, copy));
    // The movie's modification time to the nanosecond, as cp -p or a crafted copy keep it.
    struct stat movieStat = {};
    QCOMPARE(::stat(QFile::encodeName(movie).constData(), &movieStat), 0);
    const auto timed = [&](const QString &path) {
        const struct timespec times[2] = {movieStat.st_atim, movieStat.st_mtim};
        return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
    };
    if (change == QLatin1String("copy") || change == QLatin1String("new copy")) {
        QVERIFY(change == QLatin1String("new copy") || timed(copy));
        QVERIFY(replaceBy(copy));
    } else if (change.startsWith(QLatin1String("other"))) {
        QVERIFY(writeRandomFile(copy + "2", original.size(), 32));
        QVERIFY(change == QLatin1String("other") || timed(copy + "2"));
        QVERIFY(replaceBy(copy + "2"));
    } else if (change == QLatin1String("rewrite")) {
        QFile file(movie);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(original.size() / 2));
        QCOMPARE(file.write("x"), qint64(1));
    } else if (change == QLatin1String("link") || change == QLatin1String("secret link")) {
        const QString target = outside + QStringLiteral("/secret");
        QVERIFY(change == QLatin1String("link") ? QFile::copy(copy, target)
                                                : writeRandomFile(target, original.size(), 33));
        QVERIFY(QFile::remove(movie));
        QVERIFY(QFile::link(target, movie));
    } else if (change == QLatin1String("directory link")) {
        QVERIFY(QDir(dir).removeRecursively());
        QVERIFY(QFile::link(outside, dir));
    }

    if (!confirmed)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("Torrent does not describe its movie any more"));
    PublishedFileCheck check(
        {{QStringLiteral("key"), movie, torrent, false, root, recorded ? hashed : FileVersion()}},
        &vexo::test::engine(), vexo::test::settings().movieExts());
    std::vector<CheckedFile> results;
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (CheckedFile &file : check.take(1, 50ms))
                results.push_back(std::move(file));
            return !results.empty();
        },
        30000));
    const CheckedFile &file = results.front();
    QCOMPARE(file.published, confirmed);
    QCOMPARE(file.seed.isValid(), confirmed);
    // The version handed on is the file's as it is now, which the server then keeps to.
    QCOMPARE(file.version, confirmed ? versionBeneath(root, movie) : FileVersion());
}

VEXO_TEST_MAIN(PublishedFileCheckTest)
#include "PublishedFileCheckTest.moc"
