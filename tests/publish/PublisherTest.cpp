#include "publish/Publisher.h"
#include "TestServices.h"

#include "common/BigNumber.h"
#include "models/ItemModel.h"
#include "publish/FileTreeModel.h"
#include "publish/ModelState.h"
#include "publish/TorrentCreatorThread.h"
#include "publish/TorrentFiles.h"
#include "settings/ApplicationSettings.h"
#include "torrent/EngineHash.h"
#include "torrent/TorrentManager.h"

#include "PublishTestSupport.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace vexo::test;

namespace {

// This is an upper limit for slow machines, not a delay: the waits return as soon as their
// condition holds.
constexpr int kPublishTimeoutMs = 120000;

// A .torrent file's dictionary re-encoded without the keys given; empty when it does not
// decode.
QByteArray torrentWithout(const QByteArray &bytes, const std::vector<std::string> &keys)
{
    lt::error_code ec;
    const lt::bdecode_node node = lt::bdecode(bytes, ec);
    if (ec)
        return {};
    lt::entry torrent(node);
    for (const std::string &key : keys)
        torrent.dict().erase(key);
    std::vector<char> out;
    lt::bencode(std::back_inserter(out), torrent);
    return QByteArray(out.data(), qsizetype(out.size()));
}

// The "url-list" of a .torrent file.
QStringList webSeedsOf(const QByteArray &bytes)
{
    lt::error_code ec;
    const lt::bdecode_node node = lt::bdecode(bytes, ec);
    QStringList urls;
    const lt::bdecode_node list = ec ? lt::bdecode_node() : node.dict_find_list("url-list");
    for (int i = 0; list.type() == lt::bdecode_node::list_t && i < list.list_size(); ++i)
        urls << QString::fromStdString(std::string(list.list_string_value_at(i)));
    return urls;
}

// A movie that the model does not list gives an invalid index, which reads as an empty string, so
// a comparison with real text fails without a crash.
QString cellOf(const FileTreeModel *model, const QString &movie, int column)
{
    return model->indexOfFile(movie).siblingAtColumn(column).data(Qt::EditRole).toString();
}

// Collects, in order, the texts that the State cells of `movies` take in `model`.
void recordStates(QObject *context, const FileTreeModel *model, const QStringList &movies,
                  QMap<QString, QStringList> &states)
{
    // The states map is captured by reference and must stay alive for as long as the model may
    // emit. Only the first cell of a changed range is compared, so a State text is recorded when
    // that cell itself is reported. The rows are looked up again on each change instead of keeping
    // indexes that could go stale.
    QObject::connect(
        model, &QAbstractItemModel::dataChanged, context,
        [model, movies, &states](const QModelIndex &cell) {
            for (const QString &movie : movies) {
                if (cell == model->indexOfFile(movie).siblingAtColumn(FileTreeModel::StateColumn))
                    states[movie] << cell.data().toString();
            }
        });
}

// What is wrong with a file's State texts, which must be "Public... N%" with N rising from
// 0, then `last`; empty when nothing is. The highest N goes to `lastPercent`.
QString progressFault(const QStringList &texts, const QString &last, int *lastPercent)
{
    // The texts "Public... 0%", "Public... 37%", "Public... 100%", "Publiced" pass: the last is
    // compared with the expected end, and the other three give 0, 37 and 100, each above the one
    // before. A repeated 37 would return the whole joined list, which then serves as the failure
    // message.
    static const QRegularExpression progressText(QStringLiteral("^Public\\.\\.\\. (\\d+)%$"));
    const QString seen = texts.join(QStringLiteral(" | "));
    if (texts.size() < 2 || texts.first() != QStringLiteral("Public... 0%") || texts.last() != last)
        return seen;
    *lastPercent = -1;
    // Starting from -1 lets the first 0% count as a rise. The final text is cut off because it is
    // not a percentage.
    for (const QString &text : texts.mid(0, texts.size() - 1)) {
        const QRegularExpressionMatch match = progressText.match(text);
        const int percent = match.captured(1).toInt();
        if (!match.hasMatch() || percent <= *lastPercent || percent > 100)
            return seen;
        *lastPercent = percent;
    }
    return QString();
}

} // namespace

class PublisherTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void publishSeedsEveryMovie();
    void restartNeedsNoHashing();
    void loadRunsInTheEventLoop();
    void restartKeepsWhatTheDiskStillHas();
    void updateFollowsTheDisk();
    void removeWhileHashing();
    void progressShowsInTheRowUntilTheCreationEnds();
    void fileChangedWhileHashedEndsFailed_data();
    void fileChangedWhileHashedEndsFailed();
    void updateWhileHashingQueuesTheFileOnce();
    void damagedStateLoadsWhatItCan();
    void savingWhileListingKeepsEveryDirectory_data();
    void savingWhileListingKeepsEveryDirectory();
    void namesakesInTwoSubdirectories();
    void oldNamesakeTorrentNotTakenForTheWrongFile();
    void scanEdgeCases();
    void webSeedsGoBesideTheInfoDictionary();

private:
    // dir/A/film.avi and dir/B/film.avi: same name and size, different content. Empty
    // paths when they could not be written.
    struct Namesakes
    {
        // The aggregate order matters, since makeNamesakes fills it by position; an empty first
        // path is how callers notice a failed write.
        QString dir, first, second;
    };
    // The seed also uses up seed + 1, for the second file.
    Namesakes makeNamesakes(const QString &name, qint64 size, quint32 seed);

    // A publisher over the settings store and the engine, before its load.
    static std::unique_ptr<Publisher> newPublisher();
    // Loads the saved directories and waits until the publisher says it is done.
    static bool loadAndWait(Publisher &manager);
    // Returns the publisher even when loading timed out; a warning is then logged and the checks
    // of the calling test fail on what is absent.
    std::unique_ptr<Publisher> startManager();
    void restartEngine();
    QString makeDir(const QString &name);
    // A sparse file of 32 GiB: reads fast, takes long to hash completely.
    static bool makeSparseFile(const QString &path);
    // Publishes dir and waits until `count` torrents were announced.
    bool publishAndWait(Publisher &manager, const QString &dir, int count, QSignalSpy &published);

    // Holds the movies and the download directory, and is removed with the test object, after
    // cleanupTestCase() has shut the engine down.
    QTemporaryDir scratch;
};

void PublisherTest::initTestCase()
{
    writePublishConfig(QStringLiteral("avi,mkv"), 64, QStringLiteral("A;;C;"),
                       scratch.filePath(QStringLiteral("downloads")));
    // These cases drive every rescan by hand: the directories are not watched, as when
    // the operator turns watching off.
    writeConfigValue(QStringLiteral("watchDirectories"), false);
    QVERIFY(vexo::test::engine().start({0, 0}));
}

// Only the list is reset. Torrent files and the torrents in the engine stay from test to test, so
// a test that needs an empty engine calls restartEngine().
void PublisherTest::init()
{
    // Every test starts from an empty publication list.
    QFile::remove(modelStatePath(vexo::test::settings()));
}

// The engine is shut down before it is dropped, the same order that restartEngine() uses.
void PublisherTest::cleanupTestCase()
{
    vexo::test::engine().shutdown();
    vexo::test::resetEngine();
}

std::unique_ptr<Publisher> PublisherTest::newPublisher()
{
    // A second publisher made here works on the same settings, and so on the same state file,
    // which is how it finds what an earlier one saved.
    return std::make_unique<Publisher>(vexo::test::settings(), vexo::test::engine());
}

bool PublisherTest::loadAndWait(Publisher &manager)
{
    // The spy comes first, and its size is checked before waiting: wait() only sees later
    // emissions, so a load that ended inside loadState() would otherwise run into the timeout. The
    // second size check rejects a signal emitted more than once.
    QSignalSpy loaded(&manager, &Publisher::loaded);
    manager.loadState();
    return (loaded.size() == 1 || loaded.wait(kPublishTimeoutMs)) && loaded.size() == 1 &&
           manager.isLoaded();
}

std::unique_ptr<Publisher> PublisherTest::startManager()
{
    auto manager = newPublisher();
    if (!loadAndWait(*manager))
        qWarning() << "the publisher did not finish loading";
    return manager;
}

void PublisherTest::restartEngine()
{
    // After this the engine knows none of the earlier torrents, so a handle that is valid later
    // must have come from the saved state and the torrent files on disk.
    vexo::test::engine().shutdown();
    vexo::test::resetEngine();
    QVERIFY(vexo::test::engine().start({0, 0}));
}

QString PublisherTest::makeDir(const QString &name)
{
    // mkpath() creates missing parents too and accepts a directory that already exists, so nested
    // names such as "publish/Movies Ü" work directly.
    const QString path = scratch.filePath(name);
    QDir().mkpath(path);
    return path;
}

bool PublisherTest::makeSparseFile(const QString &path)
{
    QFile file(path);
    // The first factor is a qint64 so that the product, 34,359,738,368 bytes, is computed in 64
    // bits; as plain int it would overflow. resize() only sets the length, so on a file system
    // with sparse files almost no disk space is used.
    return file.open(QIODevice::WriteOnly) && file.resize(qint64(32) * 1024 * 1024 * 1024);
}

PublisherTest::Namesakes PublisherTest::makeNamesakes(const QString &name, qint64 size,
                                                      quint32 seed)
{
    const QString dir = makeDir(name);
    Namesakes files{dir, dir + "/A/film.avi", dir + "/B/film.avi"};
    // The two seeds make the contents differ while name and size agree, so only the hashes can
    // tell the files apart.
    if (!writeRandomFile(files.first, size, seed) || !writeRandomFile(files.second, size, seed + 1))
        return {};
    return files;
}

bool PublisherTest::publishAndWait(Publisher &manager, const QString &dir, int count,
                                   QSignalSpy &published)
{
    const int before = int(published.size());
    manager.publicDir(dir);
    return QTest::qWaitFor([&] { return published.size() >= before + count; }, kPublishTimeoutMs) &&
           published.size() == before + count;
}

void PublisherTest::publishSeedsEveryMovie()
{
    const QString dir = makeDir(QStringLiteral("publish/Movies Ü"));
    const QString key = dir.toLower();
    QVERIFY(writeRandomFile(dir + "/a.AVI", 300000, 1));
    QVERIFY(writeRandomFile(dir + "/b.avi", 200000, 2));
    QVERIFY(writeRandomFile(dir + "/d.avi.part", 1000, 3));
    QVERIFY(writeRandomFile(dir + "/notes.txt", 1000, 4));
    QVERIFY(writeRandomFile(dir + "/.hidden.avi", 1000, 5));
    QVERIFY(writeRandomFile(dir + "/.dot/x.avi", 1000, 6));
    QVERIFY(writeRandomFile(dir + "/sub/c.mkv", 100000, 7));
    QVERIFY(writeRandomFile(dir + "/sub/deeper/naïve film.avi", 150000, 8));
    const QStringList movies{dir + "/a.AVI", dir + "/b.avi", dir + "/sub/c.mkv",
                             dir + "/sub/deeper/naïve film.avi"};

    auto manager = startManager();
    manager->trackersChanged({"http://127.0.0.1:1/announce", "", "http://127.0.0.1:2/announce"});
    QSignalSpy published(manager.get(), &Publisher::torrentPubliced);
    QVERIFY(publishAndWait(*manager, dir, 4, published));

    QCOMPARE(manager->dirCount(), 1);
    QCOMPARE(manager->fileCount(), 4);
    QCOMPARE(manager->publicedCount(), 4);
    const FileTreeModel *model = manager->directoryModels().value(key);
    QVERIFY(model);
    QCOMPARE(model->movieFiles(), movies);
    QCOMPARE(model->directories(), QStringList({dir + "/sub", dir + "/sub/deeper"}));
    QCOMPARE(model->dirPath(), dir);

    QStringList sortedMovies = movies;
    sortedMovies.sort();
    QCOMPARE(publishedMovies(published).keys(), sortedMovies);
    for (const QList<QVariant> &arguments : published) {
        const QString hash = arguments.at(0).toString();
        const QString torrent = arguments.at(1).toString();
        const QString movie = arguments.at(2).toString();
        QCOMPARE(torrent, torrentFilePath(key, movie));
        const auto info = loadTorrent(torrent);
        QVERIFY(info);
        QCOMPARE(hashToHex(fromEngineHash(info->info_hashes().v1)), hash);
        QCOMPARE(QString::fromStdString(info->name()), QFileInfo(movie).fileName());
        QCOMPARE(QString::fromStdString(info->comment()), QStringLiteral("A;;C;"));
        QCOMPARE(info->trackers().size(), size_t(2));
        QCOMPARE(info->piece_length(), 64 * 1024);
        QVERIFY(vexo::test::engine().handle(hexToHash(hash)).is_valid());

        QCOMPARE(cellOf(model, movie, FileTreeModel::StateColumn), QStringLiteral("Publiced"));
        QCOMPARE(cellOf(model, movie, FileTreeModel::HashColumn), hash);
        QCOMPARE(model->indexOfFile(movie)
                     .siblingAtColumn(FileTreeModel::PublicTimeColumn)
                     .data()
                     .toDateTime(),
                 QFileInfo(torrent).lastModified());
    }

    const auto records = readModelState(modelStatePath(vexo::test::settings()));
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().key, key);
    QCOMPARE(records.first().dirPath, dir);
    QCOMPARE(records.first().movieFiles, movies);

    // The same directory through another spelling of its path is the same publication; in
    // another letter case, on a disk where case counts, it is no directory at all.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Not publishing: \"Already published: "));
    manager->publicDir(dir + "/");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Not publishing: \"Not a directory: "));
    manager->publicDir(dir.toUpper());
    QCOMPARE(manager->dirCount(), 1);
    QVERIFY(!manager->isCreating());
}

void PublisherTest::restartNeedsNoHashing()
{
    const QString dir = makeDir(QStringLiteral("restart/Films"));
    QStringList movies;
    for (int i = 0; i < 7; ++i) {
        // The files alternate between two subdirectories, the even numbers in d0 and the odd ones
        // in d1. At a little over 70000 bytes each is larger than one 64 KiB piece, so each
        // torrent has two piece hashes.
        const QString movie = dir + QStringLiteral("/d%1/m%2.mkv").arg(i % 2).arg(i);
        QVERIFY(writeRandomFile(movie, 70000 + i, 20 + i));
        movies << movie;
    }

    QMap<QString, QString> hashes;
    // The modification times are kept to prove later that the torrents were reused: a torrent made
    // again could have the same hash, but it would have a newer time.
    QMap<QString, QDateTime> times;
    {
        // The inner scope destroys the first publisher before the engine it works with is
        // replaced.
        auto manager = startManager();
        QSignalSpy published(manager.get(), &Publisher::torrentPubliced);
        QVERIFY(publishAndWait(*manager, dir, 7, published));
        hashes = publishedMovies(published);
        for (const QList<QVariant> &arguments : published)
            times.insert(arguments.at(2).toString(),
                         QFileInfo(arguments.at(1).toString()).lastModified());
        manager->saveState();
    }
    restartEngine();

    // newPublisher() is used instead of startManager() so that the spies are connected before
    // loading and catch what is announced during it.
    auto manager = newPublisher();
    QSignalSpy loaded(manager.get(), &Publisher::dirListLoaded);
    QSignalSpy published(manager.get(), &Publisher::torrentPubliced);
    QVERIFY(loadAndWait(*manager));
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(loaded.first().first().toStringList(), QStringList{dir});
    // Reused torrents are announced like new ones, with the same hashes, so listeners need not
    // tell a restart from a first publication.
    QCOMPARE(publishedMovies(published), hashes);
    // Nothing waits for a torrent, nothing is being hashed, no torrent was rewritten.
    QCOMPARE(manager->queuedCount(), 0);
    QVERIFY(!manager->isCreating());
    const FileTreeModel *model = manager->directoryModels().value(dir.toLower());
    QVERIFY(model);
    for (auto it = hashes.cbegin(); it != hashes.cend(); ++it) {
        QCOMPARE(cellOf(model, it.key(), FileTreeModel::StateColumn), QStringLiteral("Publiced"));
        QCOMPARE(cellOf(model, it.key(), FileTreeModel::HashColumn), it.value());
        QCOMPARE(QFileInfo(torrentFilePath(dir.toLower(), it.key())).lastModified(),
                 times.value(it.key()));
        QVERIFY(vexo::test::engine().handle(hexToHash(it.value())).is_valid());
    }
    // A second load (the start-up timer) brings nothing twice.
    manager->loadState();
    QCOMPARE(manager->dirCount(), 1);
    QCOMPARE(published.size(), 7);
}

void PublisherTest::loadRunsInTheEventLoop()
{
    QStringList dirs;
    QMap<QString, QString> hashes;
    {
        auto manager = startManager();
        QSignalSpy published(manager.get(), &Publisher::torrentPubliced);
        for (int i = 0; i < 3; ++i) {
            const QString dir = makeDir(QStringLiteral("load/Dir %1").arg(i));
            QVERIFY(writeRandomFile(dir + "/a.avi", 30000 + i, 80 + i));
            QVERIFY(writeRandomFile(dir + "/sub/b.mkv", 20000 + i, 90 + i));
            QVERIFY(publishAndWait(*manager, dir, 2, published));
            dirs << dir;
        }
        hashes = publishedMovies(published);
    }
    restartEngine();

    auto manager = newPublisher();
    QSignalSpy listed(manager.get(), &Publisher::dirListLoaded);
    QSignalSpy loaded(manager.get(), &Publisher::loaded);
    QSignalSpy published(manager.get(), &Publisher::torrentPubliced);
    // Posted before the load starts: it runs only once the load has returned to the event
    // loop, never inside it.
    bool eventLoopRan = false;
    QTimer::singleShot(0, manager.get(), [&] { eventLoopRan = true; });
    QSignalSpy rows(manager->directoryListModel(), &QAbstractItemModel::rowsInserted);
    manager->loadState();
    QVERIFY(!eventLoopRan);
    QCOMPARE(manager->dirCount(), 0);
    // Listed in one go once the saved state has been read; the files are checked on other
    // threads and applied later.
    QVERIFY(rows.wait(kPublishTimeoutMs));
    QCOMPARE(manager->dirCount(), 3);
    QCOMPARE(manager->directoryListModel()->rowCount(), 3);
    QCOMPARE(manager->fileCount(), 6);
    QCOMPARE(manager->publicedCount(), 0);
    QCOMPARE(published.size(), 0);
    QVERIFY(!manager->isLoaded());
    // Publishing a listed directory again while it loads lists nothing twice.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Not publishing: \"Already published: "));
    manager->publicDir(dirs.first() + "/.");
    QCOMPARE(manager->dirCount(), 3);

    QVERIFY(loaded.wait(kPublishTimeoutMs));
    QVERIFY(eventLoopRan);
    QCOMPARE(loaded.size(), 1);
    QVERIFY(manager->isLoaded());
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.first().first().toStringList(), dirs);
    QCOMPARE(publishedMovies(published), hashes);
    QCOMPARE(manager->publicedCount(), 6);
    QCOMPARE(manager->queuedCount(), 0);
    // The session has taken every seed by the time the load says it is over.
    QCOMPARE(vexo::test::engine().pendingSeedCount(), 0);
    for (const QString &hash : hashes)
        QVERIFY(vexo::test::engine().handle(hexToHash(hash)).is_valid());
}

void PublisherTest::restartKeepsWhatTheDiskStillHas()
{
    // Between two runs one movie's disk went away and one torrent was damaged.
    const QString dir = makeDir(QStringLiteral("restart/Disk"));
    const QString kept = dir + "/kept.mkv", gone = dir + "/gone.mkv",
                  damaged = dir + "/damaged.mkv";
    // Seeding the generator from the path gives the three files different contents, and so
    // different hashes, although their sizes agree.
    for (const QString &movie : {kept, gone, damaged})
        QVERIFY(writeRandomFile(movie, 40000, quint32(qHash(movie))));
    const QString key = dir.toLower();
    QMap<QString, QString> hashes;
    {
        auto manager = startManager();
        QSignalSpy published(manager.get(), &Publisher::torrentPubliced);
        QVERIFY(publishAndWait(*manager, dir, 3, published));
        hashes = publishedMovies(published);
    }
    restartEngine();
    // The disk is changed only after the first publisher and its engine are gone, so neither can
    // react to it. The movie is renamed instead of deleted because it is put back further down.
    QVERIFY(QFile::rename(gone, gone + ".away"));
    QFile torrent(torrentFilePath(key, damaged));
    QVERIFY(torrent.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The file still exists but its dictionaries are never closed, so this covers a torrent that
    // cannot be parsed and not one that is absent.
    torrent.write("d4:infod6:lengthi-5e");
    torrent.close();

    auto manager = newPublisher();
    QSignalSpy published(manager.get(), &Publisher::torrentPubliced);
    // Both warnings are required as well as tolerated: Qt Test fails a test when an announced
    // message does not arrive.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Storage not exist:"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Invalied torrent: "));
    QVERIFY(loadAndWait(*manager));
    const FileTreeModel *model = manager->directoryModels().value(key);
    QVERIFY(model);
    TorrentManager *engine = &vexo::test::engine();
    // Seeded and served as before.
    QCOMPARE(cellOf(model, kept, FileTreeModel::HashColumn), hashes.value(kept));
    QVERIFY(engine->handle(hexToHash(hashes.value(kept))).is_valid());
    // The torrent still describes the absent movie: shown and served as published, not seeded.
    QCOMPARE(cellOf(model, gone, FileTreeModel::StateColumn), QStringLiteral("Publiced"));
    QCOMPARE(cellOf(model, gone, FileTreeModel::HashColumn), hashes.value(gone));
    QVERIFY(!engine->find(hexToHash(hashes.value(gone))).is_valid());
    // The damaged one is not among the announced movies yet. The keys are sorted, so "gone" comes
    // before "kept".
    QCOMPARE(publishedMovies(published).keys(), QStringList({gone, kept}));
    // Every row shows its movie's size, found by the check whatever its verdict.
    for (const QString &movie : {kept, damaged})
        QCOMPARE(cellOf(model, movie, FileTreeModel::SizeColumn), QStringLiteral("39 KB"));
    // The other two are 40000 bytes long, which is 39.06 KiB and shows as "39 KB". The absent
    // movie has no size to read, so its row shows zero although it counts as published.
    QCOMPARE(cellOf(model, gone, FileTreeModel::SizeColumn), QStringLiteral("0 bytes"));
    // The damaged torrent is made again.
    QCOMPARE(manager->queuedCount(), 1);
    QVERIFY(QFile::rename(gone + ".away", gone));
    QTRY_COMPARE_WITH_TIMEOUT(published.size(), 3, kPublishTimeoutMs);
    // The new torrent has the old hash because name, content and piece size are unchanged, so
    // links given out before the damage still fit.
    QCOMPARE(publishedMovies(published).value(damaged), hashes.value(damaged));
    QVERIFY(engine->handle(hexToHash(hashes.value(damaged))).is_valid());
}

void PublisherTest::updateFollowsTheDisk()
{
    const QString dir = makeDir(QStringLiteral("update/Shows"));
    QVERIFY(writeRandomFile(dir + "/x.avi", 50000, 31));
    QVERIFY(writeRandomFile(dir + "/y.avi", 50000, 32));
    auto manager = startManager();
    QSignalSpy published(manager.get(), &Publisher::torrentPubliced);
    QVERIFY(publishAndWait(*manager, dir, 2, published));
    const QMap<QString, QString> first = publishedMovies(published);
    const QString key = dir.toLower();
    // Taken down now for the check at the end, since y.avi disappears from the model once the
    // directory is rescanned.
    const QString yTorrent = torrentFilePath(key, dir + "/y.avi");

    QVERIFY(QFile::remove(dir + "/y.avi"));
    QVERIFY(writeRandomFile(dir + "/z.avi", 60000, 33));
    QVERIFY(writeRandomFile(dir + "/new/w.mkv", 40000, 34));
    // From here on the spy counts only what the update brings.
    published.clear();
    manager->updateDir(dir);

    const FileTreeModel *model = manager->directoryModels().value(key);
    // The rescan is finished when updateDir() returns, so the list can be compared without
    // waiting. Movies of the directory itself come first, then w.mkv from the new subdirectory.
    QCOMPARE(model->movieFiles(),
             QStringList({dir + "/x.avi", dir + "/z.avi", dir + "/new/w.mkv"}));
    // The file already published is known at once, without a new torrent.
    QCOMPARE(cellOf(model, dir + "/x.avi", FileTreeModel::HashColumn), first.value(dir + "/x.avi"));
    QTRY_COMPARE_WITH_TIMEOUT(published.size(), 2, kPublishTimeoutMs);
    QCOMPARE(publishedMovies(published).keys(), QStringList({dir + "/new/w.mkv", dir + "/z.avi"}));
    // Three are published: x.avi, carried over with its torrent, and the two new files. y.avi no
    // longer counts.
    QCOMPARE(manager->publicedCount(), 3);
    QVERIFY(QFile::exists(yTorrent)); // torrents of files gone stay on disk

    // Removing the directory stops seeding its torrents; their files stay.
    QSignalSpy removed(manager.get(), &Publisher::dirRemoved);
    manager->removeDir(dir);
    QCOMPARE(removed.size(), 1);
    QCOMPARE(removed.first().first().toString(), dir);
    QVERIFY(!manager->contains(dir));
    QCOMPARE(manager->directoryListModel()->rowCount(), 0);
    for (const QString &movie : model->movieFiles()) {
        const QString torrent = torrentFilePath(key, movie);
        QVERIFY(QFile::exists(torrent));
        QVERIFY(!vexo::test::engine().handle(infoHashOfTorrentFile(torrent)).is_valid());
    }
    // Removal rewrites the saved list by itself, so a later start would not bring the directory
    // back.
    QVERIFY(readModelState(modelStatePath(vexo::test::settings())).isEmpty());
}

void PublisherTest::removeWhileHashing()
{
    const QString big = makeDir(QStringLiteral("remove/Big"));
    QVERIFY(makeSparseFile(big + "/huge.mkv"));
    QVERIFY(writeRandomFile(big + "/second.avi", 1000, 41));
    const QString small = makeDir(QStringLiteral("remove/Small"));
    QVERIFY(writeRandomFile(small + "/s.avi", 30000, 42));

    auto manager = startManager();
    QSignalSpy published(manager.get(), &Publisher::torrentPubliced);
    QSignalSpy progress(manager.get(), &Publisher::creationProgress);
    manager->publicDir(big);
    QTRY_VERIFY_WITH_TIMEOUT(progress.size() >= 2, 60000); // the big file is being hashed
    QCOMPARE(progress.first().first().toString(), big + "/huge.mkv");
    manager->publicDir(small);
    QCOMPARE(manager->queuedCount(), 2);

    manager->removeDir(big);
    QCOMPARE(manager->queuedCount(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(published.size(), 1, kPublishTimeoutMs);
    QCOMPARE(published.first().at(2).toString(), small + "/s.avi");
    QVERIFY(!QFile::exists(torrentFilePath(big.toLower(), big + "/huge.mkv")));
    QVERIFY(!QFile::exists(torrentFilePath(big.toLower(), big + "/second.avi")));
    QTRY_VERIFY_WITH_TIMEOUT(!manager->isCreating(), 10000);
    QVERIFY(QFile::remove(big + "/huge.mkv"));
}

void PublisherTest::progressShowsInTheRowUntilTheCreationEnds()
{
    // Files of the directory itself are queued before those of its subdirectories, so the
    // big file is hashed first and the other one is gone before its turn comes.
    const QString dir = makeDir(QStringLiteral("progress/Movies"));
    const QString big = dir + "/big.avi";
    const QString gone = dir + "/later/gone.avi";
    // Larger than the chunks the hashing reads ahead, so that progress is seen in between.
    QVERIFY(writeRandomFile(big, 24 * 1024 * 1024, 71));
    QVERIFY(writeRandomFile(gone, 1000, 72));

    auto manager = startManager();
    QSignalSpy pending(manager.get(), &Publisher::pendingCountChanged);
    QSignalSpy failed(manager.get(), &Publisher::creationFailed);
    QSignalSpy finished(manager.get(), &Publisher::directoryPublished);
    manager->publicDir(dir);
    QVERIFY(QFile::remove(gone));
    const FileTreeModel *model = manager->directoryModels().value(dir.toLower());
    QVERIFY(model);
    QMap<QString, QStringList> states;
    recordStates(this, model, {big, gone}, states);

    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kPublishTimeoutMs);
    QCOMPARE(finished.first(), QVariantList({dir, 1, 1}));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), gone);

    // 0%, at least one step in between, 100%, done.
    int lastPercent = -1;
    const QString fault =
        progressFault(states.value(big), QStringLiteral("Publiced"), &lastPercent);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QVERIFY2(states.value(big).size() >= 4, qPrintable(states.value(big).join(" | ")));
    QCOMPARE(lastPercent, 100);
    QCOMPARE(states.value(gone),
             QStringList({QStringLiteral("Public... 0%"), QStringLiteral("Public failed!")}));

    // Both files were counted while waiting, then one after the other left the count.
    QList<int> counts;
    for (const QList<QVariant> &arguments : pending)
        counts << arguments.first().toInt();
    QCOMPARE(counts, QList<int>({2, 1, 0}));
    QCOMPARE(manager->pendingCount(), 0);
}

void PublisherTest::fileChangedWhileHashedEndsFailed_data()
{
    // Cut short under the hashing, or written to where it has hashed already: the bytes
    // hashed are not the file's any more either way.
    QTest::addColumn<QString>("change");
    QTest::newRow("shrinks") << "shrink";
    QTest::newRow("written to behind the hashing") << "write";
}

void PublisherTest::fileChangedWhileHashedEndsFailed()
{
    QFETCH(QString, change);
    const QString dir = makeDir(QStringLiteral("changed/") + change);
    const QString huge = dir + "/huge.mkv";
    QVERIFY(makeSparseFile(huge));
    auto manager = startManager();
    QSignalSpy failed(manager.get(), &Publisher::creationFailed);
    manager->publicDir(dir);
    QMap<QString, QStringList> states;
    recordStates(this, manager->directoryModels().value(dir.toLower()), {huge}, states);
    QTRY_VERIFY_WITH_TIMEOUT(states.value(huge).size() >= 2, 60000);

    if (change == QLatin1String("shrink")) {
        QVERIFY(QFile::resize(huge, 1024 * 1024));
    } else {
        QFile file(huge);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write("x"), qint64(1));
    }
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 60000);
    int lastPercent = -1;
    const QString fault =
        progressFault(states.value(huge), QStringLiteral("Public failed!"), &lastPercent);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QVERIFY(lastPercent > 0);
    // A file cut short ends the hashing where it is cut.
    QVERIFY(change != QLatin1String("shrink") || lastPercent < 100);
    QCOMPARE(manager->pendingCount(), 0);
    QVERIFY(QFile::remove(huge));
}

void PublisherTest::updateWhileHashingQueuesTheFileOnce()
{
    const QString dir = makeDir(QStringLiteral("rescan/Movies"));
    const QString huge = dir + "/huge.mkv";
    QVERIFY(makeSparseFile(huge));
    auto manager = startManager();
    QSignalSpy progress(manager.get(), &Publisher::creationProgress);
    manager->publicDir(dir);
    QTRY_VERIFY_WITH_TIMEOUT(progress.size() >= 2, 60000);

    // The file being hashed is not queued a second time, and the new model's row takes
    // over the progress.
    manager->updateDir(dir);
    QCOMPARE(manager->queuedCount(), 0);
    QCOMPARE(manager->pendingCount(), 1);
    const FileTreeModel *model = manager->directoryModels().value(dir.toLower());
    QCOMPARE(cellOf(model, huge, FileTreeModel::StateColumn), QStringLiteral("Public..."));
    QTRY_VERIFY_WITH_TIMEOUT(
        cellOf(model, huge, FileTreeModel::StateColumn).startsWith(QLatin1String("Public... ")),
        60000);

    manager->removeDir(dir);
    QTRY_COMPARE_WITH_TIMEOUT(manager->pendingCount(), 0, 10000);
    QVERIFY(QFile::remove(huge));
}

void PublisherTest::damagedStateLoadsWhatItCan()
{
    const QString one = makeDir(QStringLiteral("damaged/One"));
    const QString two = makeDir(QStringLiteral("damaged/Two"));
    // The state is written directly, without a publisher, so the end of the file is known to be
    // the last name of the second record: c.avi is the one that gets cut.
    QVERIFY(writeModelState(modelStatePath(vexo::test::settings()),
                            {{one.toLower(), one, {}, {one + "/a.avi"}},
                             {two.toLower(), two, {}, {two + "/b.avi", two + "/c.avi"}}}));
    QByteArray bytes = readAll(modelStatePath(vexo::test::settings()));
    bytes.chop(10); // inside the last file name
    QFile file(modelStatePath(vexo::test::settings()));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();

    auto manager = newPublisher();
    QSignalSpy loaded(manager.get(), &Publisher::dirListLoaded);
    QVERIFY(loadAndWait(*manager));
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(loaded.first().first().toStringList(), QStringList({one, two}));
    QCOMPARE(manager->dirCount(), 2);
    // The damaged record is kept up to the last name that could be read whole, so b.avi stays and
    // only c.avi is lost.
    QCOMPARE(manager->directoryModels().value(two.toLower())->movieFiles(),
             QStringList{two + "/b.avi"});
    // The files have no torrents (and do not exist): they wait for creation.
    QCOMPARE(manager->queuedCount(), 2);
}

void PublisherTest::savingWhileListingKeepsEveryDirectory_data()
{
    // The column chooses how far loading has come when the state is saved: still reading the file,
    // or with the first directory listed and the second not yet.
    QTest::addColumn<bool>("readEnded");
    QTest::newRow("while the saved state is read") << false;
    QTest::newRow("between two portions of the listing") << true;
}

void PublisherTest::savingWhileListingKeepsEveryDirectory()
{
    // The saved state is read on another thread, then a big catalogue is listed a portion
    // per turn of the event loop; a shutdown in between must not save only the directories
    // read or listed so far.
    QFETCH(bool, readEnded);
    const QString big = makeDir(QStringLiteral("listing/Big"));
    const QString small = makeDir(QStringLiteral("listing/Small"));
    QStringList many;
    // Only the names matter here, so no such files are created. Their number makes the first
    // directory fill a portion of the listing by itself.
    for (int i = 0; i < 6000; ++i)
        many << big + QStringLiteral("/m%1.avi").arg(i);
    const QList<PublishedDirectoryRecord> saved{{big.toLower(), big, {}, many},
                                                {small.toLower(), small, {}, {small + "/a.avi"}}};
    QVERIFY(writeModelState(modelStatePath(vexo::test::settings()), saved));

    {
        auto manager = newPublisher();
        QSignalSpy rows(manager->directoryListModel(), &QAbstractItemModel::rowsInserted);
        manager->loadState();
        if (readEnded) {
            // The wait ends with the first inserted row, when only the big directory is listed;
            // the small one would follow in a later turn, which this test does not allow to
            // happen.
            QVERIFY(rows.wait(kPublishTimeoutMs));
            QCOMPARE(manager->dirCount(), 1);
        } else {
            QCOMPARE(manager->dirCount(), 0);
        }
        // At this moment the publisher knows none or only one of its two directories, yet the file
        // must still hold both afterwards.
        manager->saveState();
    }
    // The flag tells a list that is really empty from a file that could not be opened, as both
    // return no records.
    bool opened = false;
    const QList<PublishedDirectoryRecord> records =
        readModelState(modelStatePath(vexo::test::settings()), &opened);
    QVERIFY(opened);
    QCOMPARE(records.size(), 2);
    // The order and the full list of names are compared as well, so a catalogue that was saved
    // only in part fails here.
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(records.at(i).key, saved.at(i).key);
        QCOMPARE(records.at(i).movieFiles, saved.at(i).movieFiles);
    }
}

void PublisherTest::namesakesInTwoSubdirectories()
{
    const Namesakes files = makeNamesakes(QStringLiteral("namesakes/Movies"), 90000, 51);
    const QString &dir = files.dir, &first = files.first, &second = files.second;
    QVERIFY(!first.isEmpty());
    const QString key = dir.toLower();

    QMap<QString, QString> hashes;
    {
        auto manager = startManager();
        QSignalSpy published(manager.get(), &Publisher::torrentPubliced);
        QVERIFY(publishAndWait(*manager, dir, 2, published));
        hashes = publishedMovies(published);
        QCOMPARE(hashes.size(), 2);
        // The contents differ, so equal hashes would mean that one file had been hashed for both.
        QVERIFY(hashes.value(first) != hashes.value(second));
        // The first keeps the name earlier versions gave it; the second has its own.
        QCOMPARE(manager->torrentPathFor(key, first), torrentFilePath(key, first));
        // torrentFilePath() gives both files the same path, since both are called film.avi. The
        // second path is therefore also built from the published directory, which lets it reflect
        // the subdirectory.
        QCOMPARE(manager->torrentPathFor(key, second), nestedTorrentFilePath(key, dir, second));
        QCOMPARE(hashToHex(infoHashOfTorrentFile(torrentFilePath(key, first))),
                 hashes.value(first));
        QCOMPARE(hashToHex(infoHashOfTorrentFile(nestedTorrentFilePath(key, dir, second))),
                 hashes.value(second));
        QVERIFY(vexo::test::engine().handle(hexToHash(hashes.value(first))).is_valid());
        QVERIFY(vexo::test::engine().handle(hexToHash(hashes.value(second))).is_valid());
    }

    // Only the publisher is new here; the engine keeps running. An empty queue shows that each
    // movie was matched with its own torrent again, as a mix-up would send at least one of them
    // back to hashing.
    auto manager = startManager();
    QCOMPARE(manager->queuedCount(), 0);
    const FileTreeModel *model = manager->directoryModels().value(key);
    QCOMPARE(cellOf(model, first, FileTreeModel::HashColumn), hashes.value(first));
    QCOMPARE(cellOf(model, second, FileTreeModel::HashColumn), hashes.value(second));

    // A rescan keeps both.
    manager->updateDir(dir);
    // The rescan assigns the torrent paths anew and has to reach the same result, or one of the
    // files would be hashed again.
    QCOMPARE(manager->queuedCount(), 0);
    model = manager->directoryModels().value(key);
    QCOMPARE(cellOf(model, first, FileTreeModel::HashColumn), hashes.value(first));
    QCOMPARE(cellOf(model, second, FileTreeModel::HashColumn), hashes.value(second));
}

void PublisherTest::oldNamesakeTorrentNotTakenForTheWrongFile()
{
    // Earlier versions gave namesakes one .torrent file, which ended up describing
    // whichever was made last. Same name and size, different content.
    const Namesakes files = makeNamesakes(QStringLiteral("legacy/Movies"), 200000, 61);
    const QString &dir = files.dir, &first = files.first, &second = files.second;
    QVERIFY(!first.isEmpty());
    const QString key = dir.toLower();
    const QString shared = torrentFilePath(key, first);
    QDir().mkpath(torrentsDir());
    {
        TorrentCreatorThread old;
        QVERIFY(runCreation(old, second, shared, {}, 64 * 1024));
        QVERIFY(old.succeeded());
    }
    const QString secondsHash = hashToHex(infoHashOfTorrentFile(shared));
    QVERIFY(writeModelState(modelStatePath(vexo::test::settings()),
                            {{key, dir, {dir + "/A", dir + "/B"}, {first, second}}}));

    auto manager = startManager();
    QSignalSpy published(manager.get(), &Publisher::torrentPubliced);
    QCOMPARE(manager->queuedCount(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(published.size(), 2, kPublishTimeoutMs);
    const QMap<QString, QString> hashes = publishedMovies(published);
    QCOMPARE(hashes.value(second), secondsHash);
    QVERIFY(hashes.value(first) != secondsHash);
    const auto info = loadTorrent(shared);
    QVERIFY(info);
    QCOMPARE(hashToHex(fromEngineHash(info->info_hashes().v1)), hashes.value(first));
}

void PublisherTest::scanEdgeCases()
{
    // A directory link cycle, a link back to a sibling, and a dangling link.
    const QString dir = makeDir(QStringLiteral("scan/Root"));
    QVERIFY(writeRandomFile(dir + "/a.avi", 1000, 71));
    QVERIFY(writeRandomFile(dir + "/sub/b.avi", 1000, 72));
    QVERIFY(QFile::link(dir, dir + "/sub/loop"));
    QVERIFY(QFile::link(QStringLiteral("../sub"), dir + "/sub/back"));
    QVERIFY(QFile::link(dir + "/missing", dir + "/dangling"));
    QVERIFY(QFile::link(dir + "/a.avi", dir + "/link.avi")); // files that are links: left out
    // A link out of the published directory, to a directory the operator never published
    // holding a file only its owner may read, and one inside, named before the directory it
    // leads to.
    const QString outside = makeDir(QStringLiteral("scan/Private"));
    QVERIFY(writeRandomFile(outside + "/secret.avi", 1000, 73));
    QVERIFY(QFile::setPermissions(outside + "/secret.avi", QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(QFile::link(outside, dir + "/out"));
    QVERIFY(QFile::link(QStringLiteral("../Private"), dir + "/sub/relative out"));
    QVERIFY(writeRandomFile(dir + "/zz/c.avi", 1000, 74));
    QVERIFY(QFile::link(dir + "/zz", dir + "/aa"));
    const QString empty = makeDir(QStringLiteral("scan/Empty"));

    auto manager = startManager();
    manager->publicDir(dir);
    const FileTreeModel *model = manager->directoryModels().value(dir.toLower());
    QCOMPARE(model->directories(), QStringList({dir + "/zz", dir + "/sub"}));
    QCOMPARE(model->movieFiles(),
             QStringList({dir + "/a.avi", dir + "/zz/c.avi", dir + "/sub/b.avi"}));

    // A directory without movies is published all the same, with nothing to create.
    const int queued = manager->queuedCount();
    manager->publicDir(empty);
    QCOMPARE(manager->queuedCount(), queued);
    QCOMPARE(manager->dirCount(), 2);
    QCOMPARE(manager->directoryModels().value(empty.toLower())->movieFiles(), QStringList());
    QCOMPARE(readModelState(modelStatePath(vexo::test::settings())).size(), 2);
}

void PublisherTest::webSeedsGoBesideTheInfoDictionary()
{
    // The same movie in two directories: the same torrent, made before and after web
    // seeds were set.
    const QString before = makeDir(QStringLiteral("webseeds/before"));
    const QString after = makeDir(QStringLiteral("webseeds/after"));
    QVERIFY(writeRandomFile(before + "/Der Film #1.mkv", 150000, 61));
    QVERIFY(QFile::copy(before + "/Der Film #1.mkv", after + "/Der Film #1.mkv"));
    ApplicationSettings &settings = vexo::test::settings();
    settings.setHttpAddress(QStringLiteral("127.0.0.1"));
    settings.setHttpPort(3200);

    auto manager = startManager();
    QSignalSpy published(manager.get(), &Publisher::torrentPubliced);
    QVERIFY(publishAndWait(*manager, before, 1, published));
    const QString hash = published.last().at(0).toString();
    const QString plainPath = published.last().at(1).toString();
    const QByteArray plain = readAll(plainPath);
    QCOMPARE(webSeedsOf(plain), QStringList());
    QCOMPARE(torrentWithout(plain, {}), plain);

    settings.setWebSeeds({"self", "https://cdn.example/vexo/", "not a url", "self"});
    QVERIFY(publishAndWait(*manager, after, 1, published));
    const QByteArray seeded = readAll(published.last().at(1).toString());
    // Outside the info dictionary: the same info-hash, and nothing else differs but the
    // list and the creation date.
    QCOMPARE(published.last().at(0).toString(), hash);
    QCOMPARE(webSeedsOf(seeded),
             (QStringList{"http://127.0.0.1:3200/" + hash + "/Der%20Film%20%231.mkv",
                          "https://cdn.example/vexo/" + hash + "/Der%20Film%20%231.mkv"}));
    QCOMPARE(torrentWithout(seeded, {"url-list", "creation date"}),
             torrentWithout(plain, {"creation date"}));

    // A rescan keeps the torrent made before the setting as it is.
    manager->updateDir(before);
    QCOMPARE(manager->queuedCount(), 0);
    QVERIFY(!manager->isCreating());
    QCOMPARE(readAll(plainPath), plain);
    settings.setWebSeeds({});
}

VEXO_TEST_MAIN(PublisherTest)
#include "PublisherTest.moc"
