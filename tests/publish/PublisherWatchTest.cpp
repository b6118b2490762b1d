/*
 * Runs a real Publisher on files in a temporary directory and checks that changes on the disk lead
 * to the expected announcements, withdrawals, saved list and engine torrents. A case writes random
 * files, starts a publisher, attaches signal spies, publishes the directory and then changes it;
 * the Qt Test waits run the event loop through which the reactions arrive. The cases share one
 * engine, one settings object, one scratch directory and one saved state file. For that reason
 * init removes the state file and turns watching on again before a case, and the cases use
 * directories of their own. The engine has to be started before the first publisher and shut down
 * after the last.
 */
#include "TestServices.h"
#include "publish/Publisher.h"

#include "common/BigNumber.h"
#include "common/FileVersion.h"
#include "publish/FileTreeModel.h"
#include "publish/HashedFiles.h"
#include "publish/ModelState.h"
#include "publish/ShareLinks.h"
#include "publish/TorrentCreatorThread.h"
#include "publish/TorrentFiles.h"
#include "settings/ApplicationSettings.h"
#include "torrent/EngineHash.h"
#include "torrent/TorrentManager.h"

#include "PublishTestSupport.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <libtorrent/torrent_status.hpp>

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace vexo::test;

namespace {

// Upper bound in milliseconds for waits on hashing or on the watcher. The waits end as soon as
// their condition holds, so a large value costs time just in a failing run.
constexpr int kWaitMs = 60000;
// Written to the settings in initTestCase. slowCopyIsHashedOnceComplete writes for about four
// seconds and must stay longer than this value, with pauses that stay shorter; its timing has to
// be changed by hand if this grows.
constexpr int kSettleSeconds = 2;

// Counts the announcements of one movie, whose path is the third signal argument. Comparing counts
// shows a movie announced twice, which a map keyed by path would hide. The path is compared as an
// exact string, letter case included.
int publicationsOf(const QSignalSpy &spy, const QString &movie)
{
    // The cast gives QCOMPARE two operands of type int; count_if returns a wider signed type.
    return int(std::count_if(spy.cbegin(), spy.cend(), [&](const QList<QVariant> &arguments) {
        return arguments.at(2).toString() == movie;
    }));
}

// Keeps the order of the signals and any duplicates, so a comparison with an exact list also fails
// when one torrent is withdrawn twice.
QStringList withdrawnHashes(const QSignalSpy &spy)
{
    QStringList hashes;
    for (const QList<QVariant> &arguments : spy)
        hashes << arguments.at(0).toString();
    return hashes;
}

// Sorts its own copy, for comparisons where the order of arrival has no meaning. Duplicates stay
// in the list.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// The same size and seed give the same bytes. The generator fills whole 32-bit words, so size must
// be a multiple of four: 655360 bytes are 163840 words, while a remainder would leave the last one
// to three bytes uninitialized.
QByteArray randomBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

} // namespace

// The publisher following its directories on the disk: real files in a temporary
// directory, real inotify, the real engine.
class PublisherWatchTest : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls initTestCase once at the start, init before each test function and again
    // before each data row, and cleanupTestCase once at the end. A slot whose name ends in _data
    // supplies the rows for the slot without that ending.
    void initTestCase();
    void init();
    void cleanupTestCase();

    void slowCopyIsHashedOnceComplete();
    void changesOnTheDisk_data();
    void changesOnTheDisk();
    void renamesKeepTheirPieces_data();
    void renamesKeepTheirPieces();
    void changesWhileStoppedArePickedUp();
    void directoryAwayAndBackLosesNothing();
    void blindDirectoriesArePolled_data();
    void blindDirectoriesArePolled();
    void watchingOffLeavesTheListAsItIs();
    void unchangedDirectoryIsNotSavedAgain();

private:
    std::unique_ptr<Publisher> startPublisher();
    QString makeDir(const QString &name);
    // Publishes dir and waits until `count` torrents were announced.
    static bool publishAndWait(Publisher &publisher, const QString &dir, int count,
                               QSignalSpy &published);

    // Lives as long as the test object and is deleted with it. Publishers are local to the test
    // functions, so they are gone before their directories are.
    QTemporaryDir scratch;
};

// A QVERIFY that fails here makes Qt Test skip the test functions, so none of them runs against an
// engine that did not start.
void PublisherWatchTest::initTestCase()
{
    writePublishConfig(QStringLiteral("avi,mkv"), 16, QString(),
                       scratch.filePath(QStringLiteral("downloads")));
    writeConfigValue(QStringLiteral("watchSettleSeconds"), kSettleSeconds);
    QVERIFY(vexo::test::engine().start({0, 0}));
}

// Without the removal the next publisher would load the directories of an earlier case, and checks
// such as one saved record would fail. The switch is written back because
// watchingOffLeavesTheListAsItIs turns it off.
void PublisherWatchTest::init()
{
    QFile::remove(modelStatePath(vexo::test::settings()));
    writeConfigValue(QStringLiteral("watchDirectories"), true);
}

// The publishers hold on to this engine, and they have gone out of scope with their test functions
// by the time it is shut down.
void PublisherWatchTest::cleanupTestCase()
{
    vexo::test::engine().shutdown();
    vexo::test::resetEngine();
}

// Returns a publisher whose saved state has been loaded. A timeout gives just a warning, and the
// caller's own checks then fail. Signals sent while loading are over before the caller can attach
// a spy, so a test that needs them has to build its publisher itself, as
// changesWhileStoppedArePickedUp does.
std::unique_ptr<Publisher> PublisherWatchTest::startPublisher()
{
    auto publisher = std::make_unique<Publisher>(vexo::test::settings(), vexo::test::engine());
    QSignalSpy loaded(publisher.get(), &Publisher::loaded);
    publisher->loadState();
    // wait() reacts to a signal that arrives after it has started; the isEmpty() test accepts one
    // that was already sent inside loadState().
    if (!loaded.wait(kWaitMs) && loaded.isEmpty())
        qWarning() << "the publisher did not finish loading";
    return publisher;
}

// mkpath creates missing parents and succeeds on a directory that exists, so names with slashes
// work, and so does "away/Movies" after "away".
QString PublisherWatchTest::makeDir(const QString &name)
{
    const QString path = scratch.filePath(name);
    QDir().mkpath(path);
    return path;
}

// The count is relative to what the spy already holds. The wait ends at or above the wanted number
// and the second test then demands equality: with an empty spy and a count of 3, a fourth
// announcement seen by then gives false. The spy must be attached to this publisher beforehand.
bool PublisherWatchTest::publishAndWait(Publisher &publisher, const QString &dir, int count,
                                        QSignalSpy &published)
{
    // Read before publicDir, so that an announcement sent during that call is counted as well.
    const int before = int(published.size());
    publisher.publicDir(dir);
    return QTest::qWaitFor([&] { return published.size() >= before + count; }, kWaitMs) &&
           published.size() == before + count;
}

// Ten writes with pauses of 400 ms last about four seconds, while each pause is far below the
// settle time of two. A settle time counted from the first write would run out in the middle of
// the copy, so the test passes only if further writes put the hashing off.
void PublisherWatchTest::slowCopyIsHashedOnceComplete()
{
    const QString dir = makeDir(QStringLiteral("slow/Movies"));
    QVERIFY(writeRandomFile(dir + "/first.avi", 100000, 1));
    auto publisher = startPublisher();
    QVERIFY(publisher->isWatching());
    QSignalSpy published(publisher.get(), &Publisher::torrentPubliced);
    QSignalSpy failed(publisher.get(), &Publisher::creationFailed);
    // The directory is published before copied.mkv exists, so that file can reach the list only
    // through the watcher.
    QVERIFY(publishAndWait(*publisher, dir, 1, published));

    // Written over about four seconds, longer than the settle time, a piece at a time.
    const QString movie = dir + "/copied.mkv";
    // 655360 bytes: exactly ten chunks for the loop below, and a multiple of four as randomBytes
    // needs.
    const QByteArray bytes = randomBytes(10 * 64 * 1024, 7);
    QFile file(movie);
    QVERIFY(file.open(QIODevice::WriteOnly));
    for (qint64 at = 0; at < bytes.size(); at += 64 * 1024) {
        QCOMPARE(file.write(bytes.mid(at, 64 * 1024)), qint64(64 * 1024));
        // Hands the chunk to the system now. Data still in the buffer of QFile would not change
        // the file, and the watcher would have nothing to see.
        QVERIFY(file.flush());
        // qWait keeps the event loop running, so the publisher's timers and notifications can fire
        // between two writes. A plain sleep would block them and make the checks below pass for
        // the wrong reason.
        QTest::qWait(400);
        QCOMPARE(publicationsOf(published, movie), 0);
        // An announcement comes at the end of hashing. The queue and the running creation are
        // checked too, to catch a start that has not yet led to one.
        QVERIFY2(!publisher->isCreating() && publisher->queuedCount() == 0,
                 "a file still being written was queued for hashing");
    }
    file.close();

    QTRY_COMPARE_WITH_TIMEOUT(publicationsOf(published, movie), 1, kWaitMs);
    QCOMPARE(failed.size(), 0);
    // The directory is passed in lower case because the publisher's key for it is the lower-cased
    // path; the movie path keeps its letters.
    const auto info = loadTorrent(torrentFilePath(dir.toLower(), movie));
    QVERIFY(info);
    // A torrent made too early would be smaller: after five chunks it would cover 327680 bytes
    // instead of 655360.
    QCOMPARE(info->total_size(), qint64(bytes.size()));
    QVERIFY(
        vexo::test::engine().handle(hexToHash(publishedMovies(published).value(movie))).is_valid());
    // The new neighbour must not cause first.avi to be announced a second time.
    QCOMPARE(publicationsOf(published, dir + "/first.avi"), 1);
}

void PublisherWatchTest::changesOnTheDisk_data()
{
    // What happens to the published directory (keep.avi, old.avi, sub/inner.avi), which
    // movies are then published anew, whose earlier torrents are withdrawn, and what the
    // directory lists in the end. keep.avi is never touched and never hashed again.
    QTest::addColumn<QString>("change");
    // The paths in these columns are relative; changesOnTheDisk puts the published directory in
    // front. The text in "change" selects a branch there, so a new kind of change needs a branch
    // of the same name.
    QTest::addColumn<QStringList>("published");
    QTest::addColumn<QStringList>("withdrawn");
    QTest::addColumn<QStringList>("listed");
    // The three starting files. Both sides are sorted before they are compared, so rows may simply
    // append to this list.
    const QStringList all{"keep.avi", "old.avi", "sub/inner.avi"};
    QTest::newRow("moved in") << "move in" << QStringList{"new.avi"} << QStringList{}
                              << (all + QStringList{"new.avi"});
    QTest::newRow("copied in") << "copy in" << QStringList{"new.avi"} << QStringList{}
                               << (all + QStringList{"new.avi"});
    // The same path stands in both columns here and in the next row: new content gives a new info
    // hash, so the old torrent goes and another takes its place. This row puts another file under
    // the name, the next one writes the existing path again. The size stays at 80000 bytes in
    // both, so size alone cannot reveal the change.
    QTest::newRow("replaced") << "replace" << QStringList{"old.avi"} << QStringList{"old.avi"}
                              << all;
    QTest::newRow("rewritten in place")
        << "rewrite" << QStringList{"old.avi"} << QStringList{"old.avi"} << all;
    QTest::newRow("deleted") << "delete" << QStringList{} << QStringList{"old.avi"}
                             << QStringList{"keep.avi", "sub/inner.avi"};
    QTest::newRow("moved out") << "move out" << QStringList{} << QStringList{"old.avi"}
                               << QStringList{"keep.avi", "sub/inner.avi"};
    // A torrent's name is part of what its info hash covers, so the renamed movie gets a new hash
    // and the old one is withdrawn although the content is the same.
    QTest::newRow("renamed") << "rename" << QStringList{"renamed.avi"} << QStringList{"old.avi"}
                             << QStringList{"keep.avi", "renamed.avi", "sub/inner.avi"};
    QTest::newRow("new subdirectory")
        << "new subdirectory" << QStringList{"fresh/deep/film.mkv"} << QStringList{}
        << (all + QStringList{"fresh/deep/film.mkv"});
    QTest::newRow("subdirectory removed")
        << "remove subdirectory" << QStringList{} << QStringList{"sub/inner.avi"}
        << QStringList{"keep.avi", "old.avi"};
}

// Publishes three files, remembers their hashes, makes one change and waits until the publisher is
// quiet. The result is then compared in four places: the directory model, the signals, the engine
// and the saved state file.
void PublisherWatchTest::changesOnTheDisk()
{
    QFETCH(QString, change);
    QFETCH(QStringList, published);
    QFETCH(QStringList, withdrawn);
    QFETCH(QStringList, listed);

    const QString dir = makeDir(QStringLiteral("changes/") + QTest::currentDataTag());
    const QString key = dir.toLower();
    // Lies in the same scratch directory as the published one, hence on the same file system, so a
    // rename between the two is one step and not a copy.
    const QString outside = makeDir(QStringLiteral("outside/") + QTest::currentDataTag());
    // Each file has its own seed and size, so the contents and hashes differ and a hash identifies
    // its movie.
    QVERIFY(writeRandomFile(dir + "/keep.avi", 90000, 11));
    QVERIFY(writeRandomFile(dir + "/old.avi", 80000, 12));
    QVERIFY(writeRandomFile(dir + "/sub/inner.avi", 70000, 13));

    auto publisher = startPublisher();
    QSignalSpy publications(publisher.get(), &Publisher::torrentPubliced);
    QSignalSpy withdrawals(publisher.get(), &Publisher::torrentWithdrawn);
    QVERIFY(publishAndWait(*publisher, dir, 3, publications));
    const QMap<QString, QString> before = publishedMovies(publications);
    // From here this spy holds just what the change causes. The withdrawals are not cleared: a
    // torrent withdrawn during the first publication would be an error too, and the exact
    // comparison below shows it.
    publications.clear();

    if (change == "move in") {
        // Finished outside first, so the published directory sees one complete file appear and no
        // writes.
        QVERIFY(writeRandomFile(outside + "/new.avi", 60000, 14));
        QVERIFY(QFile::rename(outside + "/new.avi", dir + "/new.avi"));
    } else if (change == "copy in") {
        QVERIFY(writeRandomFile(dir + "/new.avi", 60000, 14));
    } else if (change == "replace") {
        QVERIFY(writeRandomFile(outside + "/old.avi", 80000, 15));
        // POSIX rename replaces an existing target in one step, whereas QFile::rename refuses when
        // the target exists.
        QCOMPARE(::rename(QFile::encodeName(outside + "/old.avi").constData(),
                          QFile::encodeName(dir + "/old.avi").constData()),
                 0);
    } else if (change == "rewrite") {
        QVERIFY(writeRandomFile(dir + "/old.avi", 80000, 15));
    } else if (change == "delete") {
        QVERIFY(QFile::remove(dir + "/old.avi"));
    } else if (change == "move out") {
        QVERIFY(QFile::rename(dir + "/old.avi", outside + "/old.avi"));
    } else if (change == "rename") {
        QVERIFY(QFile::rename(dir + "/old.avi", dir + "/renamed.avi"));
    } else if (change == "new subdirectory") {
        // Written as soon as the directory exists, before any watch can be on it.
        QVERIFY(writeRandomFile(dir + "/fresh/deep/film.mkv", 50000, 16));
    } else if (change == "remove subdirectory") {
        QVERIFY(QDir(dir + "/sub").removeRecursively());
    }

    // The withdrawn signal carries a hash, so the relative paths of the row are turned into the
    // hashes announced before the change.
    QStringList withdrawnHashesWanted;
    for (const QString &movie : std::as_const(withdrawn))
        withdrawnHashesWanted << before.value(dir + "/" + movie);
    // A movie counts as published once its hash is there and differs from the earlier one. For
    // new.avi the earlier value is empty, so any hash will do; for a replaced old.avi it has to be
    // another. Pending work and waiting rescans must be zero as well, or the exact checks below
    // could run before a surplus announcement arrives.
    const auto settled = [&] {
        const QMap<QString, QString> now = publishedMovies(publications);
        for (const QString &movie : std::as_const(published)) {
            const QString hash = now.value(dir + "/" + movie);
            if (hash.isEmpty() || hash == before.value(dir + "/" + movie))
                return false;
        }
        const QStringList gone = withdrawnHashes(withdrawals);
        return std::all_of(withdrawnHashesWanted.cbegin(), withdrawnHashesWanted.cend(),
                           [&](const QString &hash) { return gone.contains(hash); }) &&
               publisher->pendingCount() == 0 && publisher->rescansWaiting() == 0;
    };
    QVERIFY2(QTest::qWaitFor(settled, kWaitMs),
             qPrintable(QStringLiteral("published %1, withdrawn %2")
                            .arg(publishedMovies(publications).keys().join(", "),
                                 withdrawnHashes(withdrawals).join(", "))));

    QStringList wantedPaths;
    for (const QString &movie : std::as_const(listed))
        wantedPaths << dir + "/" + movie;
    const FileTreeModel *model = publisher->directoryModel(dir);
    QVERIFY(model);
    QCOMPARE(sorted(model->movieFiles()), sorted(wantedPaths));
    // Together with the list above this shows that the listed movies have their torrents; a file
    // still waiting for its hash would make the count smaller.
    QCOMPARE(model->publicedCount(), int(listed.size()));
    // Nothing else was published again, and nothing else withdrawn.
    QCOMPARE(sorted(publishedMovies(publications).keys()), sorted([&] {
                 QStringList paths;
                 for (const QString &movie : std::as_const(published))
                     paths << dir + "/" + movie;
                 return paths;
             }()));
    // Compares whole lists, so an unexpected withdrawal or a repeated one fails as well as a
    // lacking one.
    QCOMPARE(sorted(withdrawnHashes(withdrawals)), sorted(withdrawnHashesWanted));
    for (const QString &hash : std::as_const(withdrawnHashesWanted))
        QVERIFY(!vexo::test::engine().handle(hexToHash(hash)).is_valid());
    const QMap<QString, QString> now = publishedMovies(publications);
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        QVERIFY(vexo::test::engine().handle(hexToHash(it.value())).is_valid());

    // The saved list follows; a withdrawn movie's .torrent file stays, as a rescan leaves it.
    const QList<PublishedDirectoryRecord> saved =
        readModelState(modelStatePath(vexo::test::settings()));
    // One record, because init removed the state file and this case published a single directory.
    QCOMPARE(saved.size(), 1);
    QCOMPARE(sorted(saved.first().movieFiles), sorted(wantedPaths));
    // Replaced and rewritten movies are still listed, and the .torrent at their path belongs to
    // the new content, so the check is limited to movies that left the list.
    for (const QString &movie : std::as_const(withdrawn)) {
        if (!listed.contains(movie))
            QVERIFY(QFile::exists(torrentFilePath(key, dir + "/" + movie)));
    }
}

void PublisherWatchTest::renamesKeepTheirPieces_data()
{
    // Renames and moves of old.avi, and of the subdirectory holding inner.avi, in the
    // published directory (old.avi, sub/inner.avi, other/): what becomes of the moved movie.
    // "kept": published under its new path from its earlier pieces, nothing read; "hashed":
    // not the file that was hashed, so hashed again; "withdrawn": no movie any more.
    QTest::addColumn<QString>("change");
    // "from" and "to" name the movie even where its directory is renamed, since the outcome is
    // judged per movie. The row "renamed twice" passes through a name that the test itself
    // supplies.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("renamed") << "rename"
                             << "old.avi"
                             << "new name.mkv"
                             << "kept";
    QTest::newRow("renamed twice") << "rename twice"
                                   << "old.avi"
                                   << "third.avi"
                                   << "kept";
    // The file name stays old.avi, and the info hash covers that name but not the directory. The
    // hash is therefore the same before and after, and there is no earlier torrent to withdraw.
    // The row that renames the subdirectory behaves alike.
    QTest::newRow("into a subdirectory") << "rename"
                                         << "old.avi"
                                         << "other/old.avi"
                                         << "kept";
    QTest::newRow("between subdirectories, renamed") << "rename"
                                                     << "sub/inner.avi"
                                                     << "other/film.avi"
                                                     << "kept";
    QTest::newRow("its subdirectory renamed") << "rename directory"
                                              << "sub/inner.avi"
                                              << "renamed sub/inner.avi"
                                              << "kept";
    // The content is unchanged, but the new modification time means the file can no longer be
    // recognized as the one that was hashed.
    QTest::newRow("renamed, then touched") << "rename and touch"
                                           << "old.avi"
                                           << "new.avi"
                                           << "hashed";
    QTest::newRow("to a hidden name") << "rename"
                                      << "old.avi"
                                      << ".old.avi"
                                      << "withdrawn";
    // The configured extensions are avi and mkv, so old.txt is no movie; "new name.mkv" in the
    // first row changes the extension and stays one.
    QTest::newRow("to another extension") << "rename"
                                          << "old.avi"
                                          << "old.txt"
                                          << "withdrawn";
}

// Whether a movie was read again is seen from the publisher's hashedBytes counter. For a movie
// that stays published, the resulting torrent is then compared with one created independently from
// the moved file, so reused pieces must give the same result as hashing.
void PublisherWatchTest::renamesKeepTheirPieces()
{
    QFETCH(QString, change);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, outcome);
    const QString dir = makeDir(QStringLiteral("renames/") + QTest::currentDataTag());
    const QString movie = dir + '/' + from;
    const QString moved = dir + '/' + to;
    // Taken from the row's tag so that rows get different contents. It also goes into the comment
    // text and the name of the comparison torrent.
    const quint32 seed = qHash(QString::fromLatin1(QTest::currentDataTag()));
    // Several pieces, and a last one cut short.
    QVERIFY(writeRandomFile(dir + "/old.avi", 5 * 16 * 1024 + 123, seed));
    // 49197 bytes: three full pieces of 16 KiB and a last one of 45 bytes. The seed differs by one
    // to keep the content apart from old.avi.
    QVERIFY(writeRandomFile(dir + "/sub/inner.avi", 3 * 16 * 1024 + 45, seed + 1));
    // rename does not create directories, so the target of the rows that move into other/ has to
    // exist beforehand.
    QVERIFY(QDir().mkpath(dir + "/other"));
    // The torrents carry what a fresh creation gives them: a comment and web seeds.
    writeConfigValue(QStringLiteral("Comment"), QStringLiteral("renamed: %1").arg(seed));
    writeConfigValue(QStringLiteral("webSeeds"), QStringList{"https://seed.invalid/movies"});
    // Runs on every way out, including the return inside a failed QVERIFY and the early one for
    // withdrawn movies. Without it the comment and web seed would stay in the shared settings for
    // later cases.
    const auto restore = qScopeGuard([] {
        writeConfigValue(QStringLiteral("Comment"), QString());
        writeConfigValue(QStringLiteral("webSeeds"), QStringList());
    });

    auto publisher = startPublisher();
    QSignalSpy publications(publisher.get(), &Publisher::torrentPubliced);
    QSignalSpy withdrawals(publisher.get(), &Publisher::torrentWithdrawn);
    QVERIFY(publishAndWait(*publisher, dir, 2, publications));
    const QString earlier = publishedMovies(publications).value(movie);
    QVERIFY(!earlier.isEmpty());
    publications.clear();
    // Read after both files have been hashed, so growth from here on belongs to the rename.
    const quint64 hashedBefore = publisher->hashedBytes();

    const auto rename = [](const QString &a, const QString &b) {
        return ::rename(QFile::encodeName(a).constData(), QFile::encodeName(b).constData()) == 0;
    };
    if (change == "rename directory") {
        QVERIFY(rename(dir + "/sub", dir + "/renamed sub"));
    } else if (change == "rename twice") {
        // Nothing runs between the two renames, so second.avi is already gone when the event loop
        // gets to them. The publisher has to connect old.avi with third.avi directly.
        QVERIFY(rename(movie, dir + "/second.avi"));
        QVERIFY(rename(dir + "/second.avi", moved));
    } else {
        QVERIFY(rename(movie, moved));
    }
    if (change == "rename and touch") {
        // Sets access and modification time to a fixed moment in the past, leaving the content
        // alone.
        const struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
        QCOMPARE(::utimes(QFile::encodeName(moved).constData(), times), 0);
    }

    // The old path must have left the list in all outcomes. An announcement under the new path is
    // awaited except for "withdrawn", where none comes and the wait would run into its limit.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return publisher->rescansWaiting() == 0 && publisher->pendingCount() == 0 &&
                            !publisher->directoryModel(dir)->movieFiles().contains(movie) &&
                            (outcome == "withdrawn" || publicationsOf(publications, moved) > 0);
                 },
                 kWaitMs),
             qPrintable(publishedMovies(publications).keys().join(", ")));
    const FileTreeModel *model = publisher->directoryModel(dir);
    QCOMPARE(model->movieFiles().contains(moved), outcome != "withdrawn");
    QCOMPARE(model->publicedCount(), int(model->movieFiles().size()));
    // No torrent is left to compare in this outcome, so it is checked here and the function ends.
    if (outcome == "withdrawn") {
        QCOMPARE(publications.size(), 0);
        QCOMPARE(withdrawnHashes(withdrawals), QStringList{earlier});
        QVERIFY(!vexo::test::engine().find(hexToHash(earlier)).is_valid());
        return;
    }
    QCOMPARE(sorted(publishedMovies(publications).keys()), QStringList{moved});
    // One comparison covers both outcomes: "kept" requires an unchanged counter, "hashed" a larger
    // one.
    QCOMPARE(publisher->hashedBytes() > hashedBefore, outcome == "hashed");

    // The torrent is the one a fresh creation of the moved file makes.
    const QString torrent = publisher->torrentPathFor(dir.toLower(), moved);
    // Lies outside the published directories, so writing it does not cause a change the publisher
    // would react to.
    const QString fresh = scratch.filePath(QStringLiteral("fresh-%1.torrent").arg(seed));
    TorrentCreatorThread creation;
    creation.setWebSeedBases(webSeedBases(vexo::test::settings()));
    // The piece length is part of what the info hash covers. It must be the one the publisher
    // uses, or the hashes compared below would differ for identical files.
    creation.create(moved, fresh, {}, {}, vexo::test::settings().comment(), false, 16 * 1024);
    QVERIFY(creation.wait(QDeadlineTimer(kWaitMs)) && creation.succeeded());
    const auto made = loadTorrent(torrent);
    const auto wanted = loadTorrent(fresh);
    QVERIFY(made && wanted);
    // The v1 info hash covers name, length, piece length and pieces, but not the comment, web
    // seeds or creator. Those are compared one by one further down.
    const QString hash = hashToHex(fromEngineHash(made->info_hashes().v1));
    QCOMPARE(hash, hashToHex(fromEngineHash(wanted->info_hashes().v1)));
    QCOMPARE(publishedMovies(publications).value(moved), hash);
    QCOMPARE(QString::fromStdString(made->comment()), vexo::test::settings().comment());
    QCOMPARE(made->web_seeds().size(), std::size_t(1));
    QCOMPARE(made->web_seeds().front().url, wanted->web_seeds().front().url);
    QCOMPARE(QString::fromStdString(made->creator()), TorrentCreatorThread::creatorText());

    // Seeded from the new place; the earlier torrent goes, unless it is the same one (a
    // move that keeps the file's name).
    const big_number number = hexToHash(hash);
    QTRY_VERIFY_WITH_TIMEOUT(vexo::test::engine().handle(number).is_valid(), kWaitMs);
    const lt::torrent_handle handle = vexo::test::engine().handle(number);
    // libtorrent fills in save_path when the query flag asks for it. A torrent that still pointed
    // at the old directory would have the right hash and could not find its file.
    QCOMPARE(QString::fromStdString(handle.status(lt::torrent_handle::query_save_path).save_path),
             QFileInfo(moved).absolutePath());
    QVERIFY(!vexo::test::engine().isHeld(number));
    if (hash != earlier) {
        QCOMPARE(withdrawnHashes(withdrawals), QStringList{earlier});
        QVERIFY(!vexo::test::engine().find(hexToHash(earlier)).is_valid());
    }
    // Saved: the next start serves it without hashing.
    const QList<PublishedDirectoryRecord> saved =
        readModelState(modelStatePath(vexo::test::settings()));
    QVERIFY(saved.first().movieFiles.contains(moved));
    QVERIFY(!saved.first().movieFiles.contains(movie));
}

// One file stays, one is deleted, one gets new content of equal size and one is added while no
// publisher exists. The next publisher must find all of this by comparing its saved state with the
// disk, as no notification was sent to it.
void PublisherWatchTest::changesWhileStoppedArePickedUp()
{
    const QString dir = makeDir(QStringLiteral("stopped/Movies"));
    QVERIFY(writeRandomFile(dir + "/a.avi", 90000, 21));
    QVERIFY(writeRandomFile(dir + "/b.avi", 80000, 22));
    QVERIFY(writeRandomFile(dir + "/c.avi", 70000, 23));
    QMap<QString, QString> before;
    {
        // Destroyed at the end of this block. The test does not ask for a save, so the second
        // publisher depends on what this one wrote by itself.
        auto publisher = startPublisher();
        QSignalSpy published(publisher.get(), &Publisher::torrentPubliced);
        QVERIFY(publishAndWait(*publisher, dir, 3, published));
        before = publishedMovies(published);
    }
    QVERIFY(QFile::remove(dir + "/b.avi"));
    QVERIFY(writeRandomFile(dir + "/c.avi", 70000, 24));
    QVERIFY(writeRandomFile(dir + "/d.avi", 60000, 25));

    // Built by hand and not through startPublisher, because the spies must be attached before
    // loadState() to see what is announced during the load.
    auto publisher = std::make_unique<Publisher>(vexo::test::settings(), vexo::test::engine());
    QSignalSpy loaded(publisher.get(), &Publisher::loaded);
    QSignalSpy published(publisher.get(), &Publisher::torrentPubliced);
    QSignalSpy withdrawn(publisher.get(), &Publisher::torrentWithdrawn);
    publisher->loadState();
    QVERIFY(loaded.wait(kWaitMs) || !loaded.isEmpty());
    // The load itself hashes nothing: a.avi is served at once, the rest follows.
    QCOMPARE(publishedMovies(published).value(dir + "/a.avi"), before.value(dir + "/a.avi"));

    // c.avi may first be announced with its saved hash, so its presence is not enough; the wait
    // asks for a hash that differs from the earlier one.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QMap<QString, QString> now = publishedMovies(published);
            return now.contains(dir + "/d.avi") && now.contains(dir + "/c.avi") &&
                   now.value(dir + "/c.avi") != before.value(dir + "/c.avi") &&
                   withdrawnHashes(withdrawn).contains(before.value(dir + "/b.avi")) &&
                   withdrawnHashes(withdrawn).contains(before.value(dir + "/c.avi"));
        },
        kWaitMs));
    QCOMPARE(publicationsOf(published, dir + "/a.avi"), 1);
    QCOMPARE(sorted(publisher->directoryModel(dir)->movieFiles()),
             QStringList({dir + "/a.avi", dir + "/c.avi", dir + "/d.avi"}));
}

// Moves the whole directory away and back. While it is gone its torrents are held and its list is
// kept, so that a lost mount or a temporary move does not look like the deletion of its movies.
void PublisherWatchTest::directoryAwayAndBackLosesNothing()
{
    const QString parent = makeDir(QStringLiteral("away"));
    const QString dir = makeDir(QStringLiteral("away/Movies"));
    // Beside "away" and not inside it, but on the same file system, so the renames keep the files
    // and their times as they were.
    const QString moved = scratch.filePath(QStringLiteral("Movies elsewhere"));
    QVERIFY(writeRandomFile(dir + "/a.avi", 90000, 41));
    QVERIFY(writeRandomFile(dir + "/sub/b.avi", 80000, 42));
    auto publisher = startPublisher();
    QSignalSpy published(publisher.get(), &Publisher::torrentPubliced);
    QSignalSpy withdrawn(publisher.get(), &Publisher::torrentWithdrawn);
    QVERIFY(publishAndWait(*publisher, dir, 2, published));
    const QMap<QString, QString> hashes = publishedMovies(published);
    published.clear();
    const QString key = dir.toLower();

    QVERIFY(QDir().rename(dir, moved));
    QTRY_VERIFY_WITH_TIMEOUT(publisher->isUnavailable(key), kWaitMs);
    QCOMPARE(publisher->watchState(key), QStringLiteral("unavailable"));
    QVERIFY(publisher->lastCompared(key).isValid());
    for (const QString &hash : hashes)
        QVERIFY(vexo::test::engine().isHeld(hexToHash(hash)));
    QCOMPARE(sorted(publisher->directoryModel(dir)->movieFiles()), sorted(hashes.keys()));
    // The saved record must keep both movies too, or a restart during the absence would lose them.
    QCOMPARE(readModelState(modelStatePath(vexo::test::settings())).first().movieFiles.size(), 2);

    QVERIFY(QDir().rename(moved, dir));
    QTRY_VERIFY_WITH_TIMEOUT(!publisher->isUnavailable(key), kWaitMs);
    // The directory may count as available before its comparison with the disk is over. The checks
    // that nothing was withdrawn or announced mean something only after that.
    QTRY_VERIFY_WITH_TIMEOUT(publisher->rescansWaiting() == 0, kWaitMs);
    QCOMPARE(publisher->watchState(key), QStringLiteral("watching"));
    QCOMPARE(publisher->changesWaiting(key), 0);
    for (const QString &hash : hashes) {
        QVERIFY(!vexo::test::engine().isHeld(hexToHash(hash)));
        QVERIFY(vexo::test::engine().handle(hexToHash(hash)).is_valid());
    }
    // Nothing was withdrawn and nothing hashed again.
    QCOMPARE(withdrawn.size(), 0);
    // The spy was cleared after the first publication, so zero means the return caused no new
    // announcement.
    QCOMPARE(published.size(), 0);
    QCOMPARE(publisher->pendingCount(), 0);
    QCOMPARE(publisher->directoryModel(dir)->publicedCount(), 2);
    QVERIFY(QFileInfo(parent).isDir());
}

void PublisherWatchTest::blindDirectoriesArePolled_data()
{
    // The environment switch that forces polling, or a watch limit of one watch: the
    // directory's subdirectory gets none, and what is written there is seen by polling.
    QTest::addColumn<QByteArray>("variable");
    // Chooses what the variable is set to: the number 1 when true, otherwise the path of the
    // directory to be polled.
    QTest::addColumn<bool>("limit");
    QTest::newRow("forced") << QByteArray("VEXO_WATCH_POLL") << false;
    QTest::newRow("beyond the watch limit") << QByteArray("VEXO_WATCH_LIMIT") << true;
}

void PublisherWatchTest::blindDirectoriesArePolled()
{
    QFETCH(QByteArray, variable);
    QFETCH(bool, limit);
    const QString dir = makeDir(QStringLiteral("polled/") + QTest::currentDataTag());
    QVERIFY(writeRandomFile(dir + "/a.avi", 90000, 51));
    QVERIFY(writeRandomFile(dir + "/sub/b.avi", 80000, 52));
    writeConfigValue(QStringLiteral("watchPollSeconds"), 1);
    // Set before the publisher is created, so the value is in place whenever the publisher reads
    // it. encodeName gives the path in the bytes the file system uses.
    qputenv(variable.constData(), limit ? QByteArray("1") : QFile::encodeName(dir));
    const auto restore = qScopeGuard([&] {
        qunsetenv(variable.constData());
        writeConfigValue(QStringLiteral("watchPollSeconds"), 60);
    });
    auto publisher = startPublisher();
    QSignalSpy published(publisher.get(), &Publisher::torrentPubliced);
    QVERIFY(publishAndWait(*publisher, dir, 2, published));
    QCOMPARE(publisher->watchState(dir.toLower()), QStringLiteral("polling every 1 s"));

    // Written in the subdirectory because that is the part left without a watch in the row with
    // the limit.
    QVERIFY(writeRandomFile(dir + "/sub/c.avi", 70000, 53));
    QTRY_COMPARE_WITH_TIMEOUT(publicationsOf(published, dir + "/sub/c.avi"), 1, kWaitMs);
    QVERIFY(QFile::remove(dir + "/sub/b.avi"));
    QTRY_VERIFY_WITH_TIMEOUT(
        !publisher->directoryModel(dir)->movieFiles().contains(dir + "/sub/b.avi"), kWaitMs);
    // What did not change was not hashed again.
    QCOMPARE(publicationsOf(published, dir + "/a.avi"), 1);
}

void PublisherWatchTest::watchingOffLeavesTheListAsItIs()
{
    // Written before the publisher is created; init turns it on again for the next case.
    writeConfigValue(QStringLiteral("watchDirectories"), false);
    const QString dir = makeDir(QStringLiteral("off/Movies"));
    QVERIFY(writeRandomFile(dir + "/a.avi", 90000, 31));
    auto publisher = startPublisher();
    QVERIFY(!publisher->isWatching());
    QCOMPARE(publisher->watchState(dir.toLower()), QStringLiteral("off"));
    QSignalSpy published(publisher.get(), &Publisher::torrentPubliced);
    QSignalSpy withdrawn(publisher.get(), &Publisher::torrentWithdrawn);
    QVERIFY(publishAndWait(*publisher, dir, 1, published));

    QVERIFY(writeRandomFile(dir + "/b.avi", 80000, 32));
    QVERIFY(QFile::remove(dir + "/a.avi"));
    // Well past the settle time and the coalescing of changes.
    QTest::qWait((kSettleSeconds + 2) * 1000);
    // There is no event to wait for when nothing should happen, so the test lets four seconds
    // pass, twice the settle time, and then counts.
    QCOMPARE(published.size(), 1);
    QCOMPARE(withdrawn.size(), 0);
    QCOMPARE(publisher->directoryModel(dir)->movieFiles(), QStringList{dir + "/a.avi"});

    // The operator's rescan does what it always did.
    publisher->updateDir(dir);
    QTRY_COMPARE_WITH_TIMEOUT(publicationsOf(published, dir + "/b.avi"), 1, kWaitMs);
    // In this mode the rescan adds b.avi but does not withdraw the torrent of the deleted a.avi.
    QCOMPARE(withdrawn.size(), 0);
}

void PublisherWatchTest::unchangedDirectoryIsNotSavedAgain()
{
    // Every directory is compared with the disk after each start: a comparison that finds
    // nothing changed must not write the whole catalogue's state again.
    const QString dir = makeDir(QStringLiteral("unchanged/Movies"));
    QVERIFY(writeRandomFile(dir + "/a.avi", 90000, 61));
    auto publisher = startPublisher();
    QSignalSpy published(publisher.get(), &Publisher::torrentPubliced);
    QVERIFY(publishAndWait(*publisher, dir, 1, published));
    // Lets the comparison that follows the publication finish first, so that a late save from it
    // does not fall between the two readings below.
    QTRY_VERIFY_WITH_TIMEOUT(publisher->rescansWaiting() == 0, kWaitMs);
    // This one saves what was hashed since the publication.
    publisher->updateDir(dir);
    const QByteArray modelState = QFile::encodeName(modelStatePath(vexo::test::settings()));
    const QByteArray hashedState = QFile::encodeName(hashedFilesPath(vexo::test::settings()));
    // Saved files are replaced whole, so a new inode shows every write.
    const FileVersion modelBefore = FileVersion::ofPath(modelState);
    const FileVersion hashedBefore = FileVersion::ofPath(hashedState);
    // Both files must exist at this point. Otherwise two invalid versions could be compared with
    // each other and say nothing about writing.
    QVERIFY(modelBefore.isValid() && hashedBefore.isValid());

    publisher->updateDir(dir);
    QCOMPARE(FileVersion::ofPath(modelState), modelBefore);
    QCOMPARE(FileVersion::ofPath(hashedState), hashedBefore);
    QCOMPARE(publicationsOf(published, dir + "/a.avi"), 1);

    // A change is saved as before.
    QVERIFY(writeRandomFile(dir + "/b.avi", 80000, 62));
    publisher->updateDir(dir);
    QTRY_COMPARE_WITH_TIMEOUT(publicationsOf(published, dir + "/b.avi"), 1, kWaitMs);
    // The counterpart of the check above: it shows that this way of comparing versions does notice
    // a save.
    QVERIFY(FileVersion::ofPath(modelState) != modelBefore);
    QCOMPARE(sorted(readModelState(modelStatePath(vexo::test::settings())).first().movieFiles),
             QStringList({dir + "/a.avi", dir + "/b.avi"}));

    // After a restart that finds everything as it was, the comparison writes nothing either.
    publisher->saveState();
    // The old publisher is gone before the versions are read, so whatever it writes while closing
    // is already part of them.
    publisher.reset();
    const FileVersion modelSaved = FileVersion::ofPath(modelState);
    const FileVersion hashedSaved = FileVersion::ofPath(hashedState);
    publisher = startPublisher();
    // lastCompared becomes valid once the new publisher has made its comparison. Without this wait
    // the files would be found unchanged merely because nothing had run yet.
    QTRY_VERIFY_WITH_TIMEOUT(publisher->lastCompared(dir.toLower()).isValid() &&
                                 publisher->rescansWaiting() == 0,
                             kWaitMs);
    QCOMPARE(publisher->directoryModel(dir)->publicedCount(), 2);
    QCOMPARE(FileVersion::ofPath(modelState), modelSaved);
    QCOMPARE(FileVersion::ofPath(hashedState), hashedSaved);
    // A state file taken away is written again.
    QVERIFY(QFile::remove(modelStatePath(vexo::test::settings())));
    publisher->updateDir(dir);
    // Read directly after updateDir returns, so the state has to be on the disk by then, even
    // though no movie changed.
    QCOMPARE(readModelState(modelStatePath(vexo::test::settings())).size(), 1);
}

// The class uses Q_OBJECT inside a source file, so the moc output has to be included after its
// definition.
VEXO_TEST_MAIN(PublisherWatchTest)
#include "PublisherWatchTest.moc"
