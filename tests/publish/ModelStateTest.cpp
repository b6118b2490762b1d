/*
 * Tests the two files that keep the publishing state on disk: the records of the published
 * directories, and the versions of the movies as they were hashed. One case pins the exact bytes,
 * another writes and reads back, and the damage cases cut or extend a well-written file and expect
 * its intact beginning. The last case reads both files and checks that the versions can be keyed
 * by the very strings the records hold. All cases work in one scratch directory, under different
 * file names.
 */
#include "publish/ModelState.h"
#include "publish/HashedFiles.h"

#include "TestEnvironment.h"

#include <QApplication>
#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>

using namespace vexo::test;

class ModelStateTest : public QObject
{
    Q_OBJECT
private slots:
    void byteLayoutIsPinned();
    void roundTrip();
    void damagedFileReadAsFarAsItGoes_data();
    void damagedFileReadAsFarAsItGoes();
    void unwritableTargetFails();
    void hashedFilesReadAsFarAsTheyGo_data();
    void hashedFilesReadAsFarAsTheyGo();
    void pathsReadAreHeldOnce();

private:
    QList<PublishedDirectoryRecord> threeDirectories() const;
    QTemporaryDir scratch;
};

QList<PublishedDirectoryRecord> ModelStateTest::threeDirectories() const
{
    // The lists are uneven on purpose: the second record has files but no directories, the third
    // has neither. The second's files are not in alphabetical order and one has a non-ASCII name,
    // so sorting or lossy text would show.
    return {{"/m/one", "/m/One", {"/m/One/a", "/m/One/a/b"}, {"/m/One/x.avi", "/m/One/a/y.avi"}},
            {"/m/two", "/m/Two", {}, {"/m/Two/é z.mkv", "/m/Two/w.avi", "/m/Two/v.avi"}},
            {"/m/three", "/m/Three", {}, {}}};
}

void ModelStateTest::byteLayoutIsPinned()
{
    const QString path = scratch.filePath("layout.state");
    QVERIFY(writeModelState(path, {{"a", QString(), {}, {"b"}}}));
    // QDataStream writes a string as its length in bytes, big-endian, then UTF-16: "a" is 00000002
    // 0061. A null string has the length ffffffff, where an empty one has 0, so the two stay
    // distinct.
    const QByteArray expected = QByteArray::fromHex("00000001" // count
                                                    "00000002"
                                                    "0061"     // key "a"
                                                    "ffffffff" // null path
                                                    "00000000" // no directories
                                                    "00000001" // one file:
                                                    "00000002"
                                                    "0062"); // "b"
    QCOMPARE(readAll(path), expected);
}

void ModelStateTest::roundTrip()
{
    const QString path = scratch.filePath("round.state");
    QVERIFY(writeModelState(path, threeDirectories()));
    bool opened = false;
    const auto records = readModelState(path, &opened);
    QVERIFY(opened);
    QCOMPARE(records.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(records[i].key, threeDirectories()[i].key);
        QCOMPARE(records[i].dirPath, threeDirectories()[i].dirPath);
        QCOMPARE(records[i].directories, threeDirectories()[i].directories);
        QCOMPARE(records[i].movieFiles, threeDirectories()[i].movieFiles);
    }

    // A shorter state replaces the file completely.
    QVERIFY(writeModelState(path, {}));
    // An empty state is only the four bytes of a zero count; nothing of the longer file may remain
    // behind them.
    QCOMPARE(readAll(path), QByteArray::fromHex("00000000"));
    QVERIFY(readModelState(path).isEmpty());

    // Starts as true, so the check below proves that the reader itself set it to false.
    bool missingOpened = true;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Can't open: "));
    QVERIFY(readModelState(scratch.filePath("missing.state"), &missingOpened).isEmpty());
    QVERIFY(!missingOpened);
}

namespace {
// Bytes in the file's own encoding, written independently of the code under test.
template <typename... Values> QByteArray encode(const Values &...values)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Fixed, so the bytes don't change with the default format of the Qt in use. The values are
    // written in the order of the arguments.
    out.setVersion(QDataStream::Qt_4_8);
    (out << ... << values);
    return bytes;
}
} // namespace

void ModelStateTest::damagedFileReadAsFarAsItGoes_data()
{
    QTest::addColumn<int>("keep");        // bytes kept of the good file; -1 keeps it whole
    QTest::addColumn<QByteArray>("tail"); // bytes appended after that
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<int>("filesOfLast");

    const auto records = threeDirectories();
    // Offset just past the first record: 4 bytes of count and 144 of record make 148. The count in
    // the kept header still says 3, so rows that cut here show that reading ends with the bytes,
    // whatever the count claims.
    const int first = 4 + int(encode(records[0].key, records[0].dirPath, records[0].directories,
                                     records[0].movieFiles)
                                  .size());
    // Offset just past the first file name of the second record; the 3 is the count written before
    // its file list.
    const int secondFirstFile =
        first + int(encode(records[1].key, records[1].dirPath, records[1].directories, quint32(3),
                           records[1].movieFiles[0])
                        .size());

    QTest::newRow("empty file") << 0 << QByteArray() << QStringList() << 0;
    QTest::newRow("inside the count") << 2 << QByteArray() << QStringList() << 0;
    // Four bytes of count, four of string length and one byte of the key itself.
    QTest::newRow("inside the first key") << 9 << QByteArray() << QStringList() << 0;
    QTest::newRow("first record only") << first << QByteArray() << QStringList{"/m/one"} << 2;
    // Three bytes more leave the next name's four-byte length incomplete, so only the file before
    // it counts.
    QTest::newRow("second record cut in its file list")
        << secondFirstFile + 3 << QByteArray() << QStringList{"/m/one", "/m/two"} << 1;
    // Claims 2147483647 files but holds one: that one is kept, and so is its record.
    QTest::newRow("huge list count") << first
                                     << encode(QString("/m/big"), QString("/m/Big"), QStringList(),
                                               quint32(0x7fffffff), QString("/m/Big/a.avi"))
                                     << QStringList{"/m/one", "/m/big"} << 1;
    // The broken string sits in the list of directories. The record still counts, as its key and
    // path were read, but it has no files.
    QTest::newRow("huge string length")
        << first << encode(QString("/m/big"), QString("/m/Big"), quint32(1), quint32(0x7ffffffe))
        << QStringList{"/m/one", "/m/big"} << 0;
    // UTF-16 needs an even number of bytes, so a key of length 3 can't be read and gives no
    // record.
    QTest::newRow("odd string length")
        << first << QByteArray::fromHex("00000003616263") << QStringList{"/m/one"} << 2;
    // The first record with a key wins: its two files remain, where the repeated one has none.
    QTest::newRow("repeated key dropped")
        << first << encode(records[0].key, QString("/m/Other"), QStringList(), QStringList())
        << QStringList{"/m/one"} << 2;
    // The three announced records are complete, so what follows them is ignored.
    QTest::newRow("garbage after the records") << -1 << QByteArray("\xff\x01garbage", 9)
                                               << QStringList{"/m/one", "/m/two", "/m/three"} << 0;
}

void ModelStateTest::damagedFileReadAsFarAsItGoes()
{
    QFETCH(int, keep);
    QFETCH(QByteArray, tail);
    QFETCH(QStringList, keys);
    QFETCH(int, filesOfLast);

    const QString path = scratch.filePath("damaged.state");
    // Each row starts again from a complete file, as the rows share one path.
    QVERIFY(writeModelState(path, threeDirectories()));
    QByteArray bytes = readAll(path);
    if (keep >= 0)
        bytes.truncate(keep);
    bytes += tail;
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();

    const auto records = readModelState(path);
    QStringList actual;
    for (const PublishedDirectoryRecord &record : records)
        actual << record.key;
    QCOMPARE(actual, keys);
    if (!records.isEmpty())
        QCOMPARE(records.last().movieFiles.size(), filesOfLast);
}

void ModelStateTest::unwritableTargetFails()
{
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Can't open: "));
    // The parent directories don't exist, so opening the target has to fail and be reported by the
    // result.
    QVERIFY(!writeModelState(scratch.filePath("no/such/dir/model.state"), threeDirectories()));
    QVERIFY(!QFile::exists(scratch.filePath("no/such/dir/model.state")));
}

void ModelStateTest::hashedFilesReadAsFarAsTheyGo_data()
{
    // The versions of the movies as they were hashed, kept beside the state: what a damaged
    // or foreign file yields is at most what was written, never an invented version.
    QTest::addColumn<int>("keep");        // leading bytes kept of the written file; -1 all
    // Used only when keep is -1; otherwise keep alone decides the length.
    QTest::addColumn<int>("dropTail");    // or so many bytes cut off its end
    QTest::addColumn<QByteArray>("head"); // replaces the first bytes
    QTest::addColumn<int>("expected");
    QTest::newRow("whole") << -1 << 0 << QByteArray() << 2;
    // The last 20 bytes belong to the second entry, so the first stays whole.
    QTest::newRow("cut in the second entry") << -1 << 20 << QByteArray() << 1;
    QTest::newRow("cut in the header") << 6 << 0 << QByteArray() << 0;
    QTest::newRow("another kind of file") << -1 << 0 << QByteArray("PK\x03\x04") << 0;
    QTest::newRow("empty") << 0 << 0 << QByteArray() << 0;
}

void ModelStateTest::hashedFilesReadAsFarAsTheyGo()
{
    QFETCH(int, keep);
    QFETCH(int, dropTail);
    QFETCH(QByteArray, head);
    QFETCH(int, expected);
    const QString one = scratch.filePath(QStringLiteral("one.avi"));
    const QString two = scratch.filePath(QStringLiteral("two.avi"));
    QVERIFY(writeRandomFile(one, 100, 1));
    QVERIFY(writeRandomFile(two, 200, 2));
    // An entry without a version (a movie never found) is not written.
    const HashedFiles written{{one, FileVersion::ofPath(QFile::encodeName(one))},
                              {two, FileVersion::ofPath(QFile::encodeName(two))},
                              {QStringLiteral("/gone.avi"), FileVersion()}};
    const QString path = scratch.filePath(QStringLiteral("hashed.state"));
    QVERIFY(writeHashedFiles(path, written));
    QByteArray bytes = readAll(path);
    bytes = bytes.left(keep >= 0 ? keep : bytes.size() - dropTail);
    bytes.replace(0, head.size(), head);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
    file.close();

    // Set up only for the rows that lose something, because Qt Test fails a case whose expected
    // message never comes. The empty file has to warn as well.
    if (expected < 2)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^(Damaged|Not a file)"));
    const HashedFiles read = readHashedFiles(path);
    QCOMPARE(read.size(), expected);
    // Compared by path, so it doesn't matter which of the two movies was left after a cut.
    for (auto it = read.cbegin(); it != read.cend(); ++it)
        QCOMPARE(it.value(), written.value(it.key()));
}

void ModelStateTest::pathsReadAreHeldOnce()
{
    // A large catalogue keeps its paths for the whole run: read without spare room, and the
    // versions keyed by the very strings of the directories' lists, not by copies.
    const QString statePath = scratch.filePath(QStringLiteral("held-once.state"));
    QVERIFY(writeModelState(statePath, threeDirectories()));
    const QList<PublishedDirectoryRecord> records = readModelState(statePath);
    QCOMPARE(records.size(), 3);
    const QString x = scratch.filePath(QStringLiteral("x.avi"));
    QVERIFY(writeRandomFile(x, 100, 3));
    // The paths under /m don't exist on the disk, so one real file lends its version to all three
    // entries.
    const FileVersion version = FileVersion::ofPath(QFile::encodeName(x));
    // Two listed movies and one no directory lists.
    const HashedFiles written{{QStringLiteral("/m/One/x.avi"), version},
                              {QStringLiteral("/m/Two/w.avi"), version},
                              {x, version}};
    const QString hashedPath = scratch.filePath(QStringLiteral("held-once.hashed"));
    QVERIFY(writeHashedFiles(hashedPath, written));
    const HashedFiles read = readHashedFiles(hashedPath);
    for (auto it = read.cbegin(); it != read.cend(); ++it)
        QCOMPARE(it.key().capacity(), it.key().size());

    const HashedFiles shared = keyedByListedPaths(read, records);
    // Nothing may get lost in the exchange of keys: the movie that no directory lists keeps its
    // entry too.
    QCOMPARE(shared, written);
    int sharedKeys = 0;
    for (const PublishedDirectoryRecord &record : records) {
        for (const QString &movie : record.movieFiles) {
            QCOMPARE(movie.capacity(), movie.size());
            const auto key = shared.constFind(movie);
            if (key == shared.constEnd())
                continue;
            // Compares the addresses, not the text: equal pointers mean that both strings share
            // one buffer, where a copy with the same text would fail.
            QCOMPARE(key.key().constData(), movie.constData());
            ++sharedKeys;
        }
    }
    // Without this count the loop would also pass if it found no key at all. Of the five listed
    // movies, two have a version.
    QCOMPARE(sharedKeys, 2);
}

VEXO_TEST_MAIN(ModelStateTest)
#include "ModelStateTest.moc"
