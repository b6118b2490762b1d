// Every file the program saves either gets all its bytes or keeps its previous content, and
// a failure says so in the log. A write that fails part-way is made real with a file size
// limit (RLIMIT_FSIZE): the kernel refuses every byte past it, as a full disk does, and
// needs no privileges. The full-disk test in this directory shows the same on a file system
// that really runs full, where one can be mounted.

#include "publish/ModelState.h"
#include "publish/TorrentCreatorThread.h"
#include "torrent/MetadataFiles.h"

#include "TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QSignalSpy>

#include <csignal>
#include <functional>
#include <sys/resource.h>

using namespace vexo::test;

namespace {

// Writes beyond `bytes` fail with EFBIG while the object lives (instead of raising
// SIGXFSZ, which would end the process).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &previousLimit);
        handler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, previousLimit.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previousLimit);
        std::signal(SIGXFSZ, handler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit previousLimit{};
    void (*handler)(int) = nullptr;
};

constexpr rlim_t kLimit = 64;

QList<PublishedDirectoryRecord> manyDirectories()
{
    QList<PublishedDirectoryRecord> records;
    for (int i = 0; i < 20; ++i) {
        const QString dir = QStringLiteral("/movies/directory %1").arg(i);
        records.append({dir, dir, {dir + "/sub"}, {dir + "/a.mkv", dir + "/sub/b.avi"}});
    }
    return records;
}

// Writes new content to path through one of the program's writers; true when the writer
// reported success.
using Writer = std::function<bool(const QString &path)>;

} // namespace

Q_DECLARE_METATYPE(Writer)

class WriteFailureTest : public QObject
{
    Q_OBJECT
private slots:
    void failedWriteKeepsThePreviousFile_data();
    void failedWriteKeepsThePreviousFile();
    void failedTorrentCreationLeavesNoFile();

private:
    QTemporaryDir scratch;
};

void WriteFailureTest::failedWriteKeepsThePreviousFile_data()
{
    QTest::addColumn<Writer>("writer");
    // Sizes on either side of the write buffer that Qt's files keep before writing out.
    QTest::newRow("model.state") << Writer(
        [](const QString &path) { return writeModelState(path, manyDirectories()); });
    QTest::newRow("model.state, larger than the write buffer") << Writer([](const QString &path) {
        QList<PublishedDirectoryRecord> records;
        for (int i = 0; i < 40; ++i)
            records += manyDirectories();
        for (int i = 0; i < records.size(); ++i)
            records[i].key += QString::number(i);
        return writeModelState(path, records);
    });
    QTest::newRow("engine file") << Writer(
        [](const QString &path) { return saveFile(path, std::vector<char>(1000, 'r')) == 0; });
    QTest::newRow("engine file, larger than the write buffer") << Writer(
        [](const QString &path) { return saveFile(path, std::vector<char>(100000, 'r')) == 0; });
}

void WriteFailureTest::failedWriteKeepsThePreviousFile()
{
    QFETCH(Writer, writer);
    QDir dir(scratch.filePath(QTest::currentDataTag()));
    QVERIFY(dir.mkpath("."));
    const QString path = dir.filePath("target");
    const QByteArray previous("previous content");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(previous);
    }

    {
        FileSizeLimit limit(kLimit);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Can't write: +\".*/target\""));
        QVERIFY(!writer(path));
    }
    QCOMPARE(readAll(path), previous);
    QCOMPARE(dir.entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"target"});

    // Without the limit the same writer succeeds and replaces the content.
    QVERIFY(writer(path));
    QVERIFY(readAll(path).size() > qsizetype(kLimit));
    QCOMPARE(dir.entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"target"});
}

void WriteFailureTest::failedTorrentCreationLeavesNoFile()
{
    const QString movie = scratch.filePath("creation/movie.mkv");
    QVERIFY(writeRandomFile(movie, 300 * 1024));
    const QString target = scratch.filePath("creation/torrents/1movie.mkv.torrent");
    QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));

    TorrentCreatorThread creator;
    QSignalSpy finished(&creator, &QThread::finished);
    {
        FileSizeLimit limit(kLimit);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Can't write: \".*movie.mkv.torrent\""));
        creator.create(movie, target, {"http://127.0.0.1:1/announce"}, {}, "comment", false,
                       16 * 1024);
        QVERIFY(finished.wait(60000));
    }
    QVERIFY(!creator.succeeded());
    QCOMPARE(
        QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::System),
        QStringList());
}

VEXO_TEST_MAIN(WriteFailureTest)
#include "WriteFailureTest.moc"
