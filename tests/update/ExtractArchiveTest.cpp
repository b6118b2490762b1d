/*
 * Checks archive extraction by writing real zip files into a temporary directory, unpacking them
 * with extractArchive and comparing what is on disk afterwards. Two of the tests are table driven:
 * a _data method adds rows, and QtTest runs the method of the same name once per row, which
 * fetches the columns by name. One table is about single entries, where a bad one is left out and
 * the good ones are still unpacked; the other is about limits on the archive as a whole, where a
 * breach leaves the destination unchanged. The remaining tests build their archive inline. Each
 * run creates its own QTemporaryDir, so no files pass from one row to the next.
 */
#include "update/ExtractArchive.h"

#include "TestEnvironment.h"
#include "ZipWriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using FileMap = QMap<QString, QByteArray>;
using LinkMap = QMap<QString, QString>;

// Lets a QVariant carry ArchiveLimits, which the "limits" column of boundsOfTheWholeArchive_data
// needs.
Q_DECLARE_METATYPE(ArchiveLimits)

namespace {

// Bytes that do not pack at all.
QByteArray incompressible(qint64 size, quint32 seed)
{
    // Left uninitialised because fillRange overwrites it in whole 32-bit words. size must be a
    // multiple of 4, or the last one to three bytes stay undefined; 600 << 10 is 614,400 bytes,
    // filled as 153,600 words.
    QByteArray bytes(size, Qt::Uninitialized);
    // A fixed seed repeats the same bytes on each run, while different seeds give the files of one
    // archive different content.
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// Every file and directory below dir, with the content of each file ("/" for a directory).
FileMap treeOf(const QString &dir)
{
    // QMap sorts by key, so two trees compare equal whatever order the iterator delivers the
    // entries in.
    FileMap tree;
    // Hidden includes names with a leading dot and System includes broken links, so a leftover of
    // either kind also makes two trees differ.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        // Keys are relative to dir, so that a tree can be compared with names taken from an
        // archive: dest/lib/one.so is stored as lib/one.so.
        tree.insert(QDir(dir).relativeFilePath(entry.filePath()),
                    entry.isDir() ? QByteArray("/") : vexo::test::readAll(entry.filePath()));
    }
    return tree;
}

} // namespace

// Every case works in a fresh root holding the destination "dest" and, beside it, "outside"
// with a file "victim.txt" that no archive may touch.
class ExtractArchiveTest : public QObject
{
    Q_OBJECT
private slots:
    void extract_data();
    void extract();
    void keepsUnixPermissions();
    void replacesAnExistingFile();
    void notAnArchive();
    void boundsOfTheWholeArchive_data();
    void boundsOfTheWholeArchive();
};

// Each row gives the archive's entries, the links to place in dest beforehand and the expected
// outcome. "complete" is false as soon as one entry is refused or damaged, but the files under
// "expected" must be there all the same.
void ExtractArchiveTest::extract_data()
{
    QTest::addColumn<QList<ZipEntry>>("entries");
    QTest::addColumn<LinkMap>("links");      // link in dest -> target relative to the root
    QTest::addColumn<FileMap>("expected");   // files that must hold exactly this in dest
    QTest::addColumn<QStringList>("absent"); // paths relative to the root that must not exist
    QTest::addColumn<bool>("complete");

    QTest::newRow("nested directories")
        << QList<ZipEntry>{ZipEntry::dir("a/"), ZipEntry::dir("a/b/"),
                           ZipEntry::file("a/b/c.txt", "deep"), ZipEntry::file("top.txt", "top")}
        << LinkMap{} << FileMap{{"a/b/c.txt", "deep"}, {"top.txt", "top"}} << QStringList{} << true;
    // The file precedes the entries of its own parents, so its directories must be made on demand,
    // and the directory entries that follow must accept what already exists.
    QTest::newRow("file before its directory")
        << QList<ZipEntry>{ZipEntry::file("d/e/f.txt", "early"), ZipEntry::dir("d/"),
                           ZipEntry::dir("d/e/")}
        << LinkMap{} << FileMap{{"d/e/f.txt", "early"}} << QStringList{} << true;
    // 300,000 equal bytes shrink to a tiny fraction, yet this has to unpack when no limits are
    // passed. The same kind of content at 4 MiB is refused in boundsOfTheWholeArchive.
    QTest::newRow("file without directory entries")
        << QList<ZipEntry>{ZipEntry::file("x/y/z.bin", QByteArray(300000, 'z'))} << LinkMap{}
        << FileMap{{"x/y/z.bin", QByteArray(300000, 'z')}} << QStringList{} << true;
    // The name is win\dir\f.txt. On Unix that would be one legal file name, so the backslashes
    // have to be turned into separators to give two directories and a file.
    QTest::newRow("windows separators")
        << QList<ZipEntry>{ZipEntry::file("win\\dir\\f.txt", "w")} << LinkMap{}
        << FileMap{{"win/dir/f.txt", "w"}} << QStringList{} << true;
    // The dots cancel out: a/.. leads back to dest, and b.txt lands directly in it. Since the path
    // never leaves dest, the entry is accepted and the archive is complete.
    QTest::newRow("harmless dot segments")
        << QList<ZipEntry>{ZipEntry::file("./a/../b.txt", "b")} << LinkMap{}
        << FileMap{{"b.txt", "b"}} << QStringList{} << true;
    // extract() replaces @ROOT@ with the temporary directory, so the first name is an absolute
    // path the process could really write to. The drive name must produce neither a directory "C:"
    // nor a file abs2.txt in dest.
    QTest::newRow("absolute names")
        << QList<ZipEntry>{ZipEntry::file("@ROOT@/abs.txt", "x"),
                           ZipEntry::file("C:\\abs2.txt", "x"), ZipEntry::file("ok.txt", "ok")}
        << LinkMap{} << FileMap{{"ok.txt", "ok"}}
        << QStringList{"abs.txt", "dest/C:", "dest/abs2.txt"} << false;
    // a/../../escape2.txt goes one level down and two up, ending beside dest like the plain "../"
    // name. The entry aimed at victim.txt has no line under "absent", as extract() compares that
    // file's content for each row.
    QTest::newRow("parent names") << QList<ZipEntry>{ZipEntry::file("../escape.txt", "x"),
                                                     ZipEntry::file("a/../../escape2.txt", "x"),
                                                     ZipEntry::file("..\\escape3.txt", "x"),
                                                     ZipEntry::file("../outside/victim.txt", "x"),
                                                     ZipEntry::file("ok.txt", "ok")}
                                  << LinkMap{} << FileMap{{"ok.txt", "ok"}}
                                  << QStringList{"escape.txt", "escape2.txt", "escape3.txt"}
                                  << false;
    // The link entry is not created, so the next entry meets no link and gets an ordinary
    // directory called "link". That is why link/pwned.txt is expected inside dest but must not
    // appear in outside.
    QTest::newRow("symbolic link entries")
        << QList<ZipEntry>{ZipEntry::symlink("link", "../outside"),
                           ZipEntry::file("link/pwned.txt", "x"),
                           ZipEntry::symlink("abs-link", "/"), ZipEntry::file("ok.txt", "ok")}
        << LinkMap{} << FileMap{{"ok.txt", "ok"}, {"link/pwned.txt", "x"}}
        << QStringList{"outside/pwned.txt", "dest/abs-link"} << false;
    // Here the link is on disk before extraction starts. Entries whose directory part passes
    // through it have to be refused, even though their names look harmless, because writing them
    // would end up in outside.
    QTest::newRow("existing link to a directory outside")
        << QList<ZipEntry>{ZipEntry::dir("escape/"), ZipEntry::file("escape/pwned.txt", "x"),
                           ZipEntry::file("escape/sub/deeper.txt", "x"),
                           ZipEntry::file("ok.txt", "ok")}
        << LinkMap{{"escape", "outside"}} << FileMap{{"ok.txt", "ok"}}
        << QStringList{"outside/pwned.txt", "outside/sub"} << false;
    // A link in the place of the file itself is handled differently from one in the directory
    // part: it is replaced by a regular file, and the archive still counts as complete.
    QTest::newRow("existing link as the target file")
        << QList<ZipEntry>{ZipEntry::file("target.txt", "new")}
        << LinkMap{{"target.txt", "outside/victim.txt"}} << FileMap{{"target.txt", "new"}}
        << QStringList{} << true;
    QTest::newRow("damaged entry")
        << QList<ZipEntry>{[] {
                               ZipEntry entry = ZipEntry::file("broken.txt", "payload");
                               // writeZip stores this entry uncompressed with a false checksum, so
                               // the damage shows when the checksum is compared, after the data
                               // was read. The file must be gone by the end.
                               entry.badChecksum = true;
                               return entry;
                           }(),
                           ZipEntry::file("ok.txt", "ok")}
        << LinkMap{} << FileMap{{"ok.txt", "ok"}} << QStringList{"dest/broken.txt"} << false;
}

void ExtractArchiveTest::extract()
{
    QFETCH(QList<ZipEntry>, entries);
    QFETCH(LinkMap, links);
    QFETCH(FileMap, expected);
    QFETCH(QStringList, absent);
    QFETCH(bool, complete);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dest = root.filePath("dest");
    QVERIFY(QDir().mkpath(dest));
    QVERIFY(QDir().mkpath(root.filePath("outside")));
    const QByteArray victim = "untouched";
    {
        QFile file(root.filePath("outside/victim.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(victim);
    }
    // The key is the link's place in dest and the value its target below the root; QFile::link
    // takes the target first.
    for (auto it = links.cbegin(); it != links.cend(); ++it)
        QVERIFY(QFile::link(root.filePath(it.value()), dest + '/' + it.key()));
    // The temporary path is known only at run time, so the table holds a placeholder. QFETCH made
    // a local copy, so the row's own data is not changed.
    for (ZipEntry &entry : entries)
        entry.name.replace("@ROOT@", QFile::encodeName(root.path()));

    const QString archive = root.filePath("package.zip");
    QVERIFY(writeZip(archive, entries));

    // Starts as the opposite of the expected value, so the comparison fails if extractArchive
    // leaves the flag unwritten.
    bool wasComplete = !complete;
    extractArchive(archive, dest, &wasComplete);
    QCOMPARE(wasComplete, complete);

    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QString path = dest + '/' + it.key();
        // Asked before the content is compared, because reading through a link would find the
        // right bytes in the wrong place.
        QVERIFY2(!QFileInfo(path).isSymLink(), qPrintable(path));
        QCOMPARE(vexo::test::readAll(path), it.value());
    }
    // exists() follows links and is false for one whose target is missing, so a link has to be
    // looked for separately.
    for (const QString &path : absent)
        QVERIFY2(!QFileInfo::exists(root.filePath(path)) &&
                     !QFileInfo(root.filePath(path)).isSymLink(),
                 qPrintable(path));
    QCOMPARE(vexo::test::readAll(root.filePath("outside/victim.txt")), victim);
    // No temporary files are left behind.
    QDirIterator it(dest, {".vexo-*"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QVERIFY2(!it.hasNext(), qPrintable(it.hasNext() ? it.next() : QString()));
}

// The mode 04755 is the set-user-ID bit plus rwxr-xr-x. The execute permission has to survive
// unpacking and the special bit must not, while 0600 must not become wider.
void ExtractArchiveTest::keepsUnixPermissions()
{
    QTemporaryDir root;
    const QString archive = root.filePath("package.zip");
    QVERIFY(writeZip(archive, {ZipEntry::file("bin/tool", "#!/bin/sh\n", S_IFREG | 04755),
                               ZipEntry::file("data.txt", "d", S_IFREG | 0600)}));
    bool complete = false;
    // dest has not been created here, unlike in extract(), so the extraction has to make it.
    extractArchive(archive, root.filePath("dest"), &complete);
    QVERIFY(complete);
    const QFileInfo tool(root.filePath("dest/bin/tool"));
    QVERIFY(tool.isExecutable());
    // Qt's permission flags do not cover the set-user-ID bit, so the mode is read with stat().
    struct stat st = {};
    QCOMPARE(::stat(QFile::encodeName(tool.filePath()).constData(), &st), 0);
    // The mask 07000 covers set-user-ID, set-group-ID and sticky: 04755 & 07000 is 04000 in the
    // archive and has to be 0 on disk.
    QCOMPARE(st.st_mode & 07000, 0u);
    QCOMPARE(QFile::permissions(root.filePath("dest/data.txt")) &
                 (QFileDevice::ReadOther | QFileDevice::ExeUser),
             QFileDevice::Permissions());
}

void ExtractArchiveTest::replacesAnExistingFile()
{
    QTemporaryDir root;
    const QString dest = root.filePath("dest");
    // 5000 bytes are longer than the 11 bytes of "version two", so an overwrite that does not
    // shorten the file would leave a tail and fail the comparison.
    QVERIFY(vexo::test::writeRandomFile(dest + "/app.bin", 5000));
    // A second name for the same file: replacing the target must not write through it.
    QVERIFY(::link(QFile::encodeName(dest + "/app.bin").constData(),
                   QFile::encodeName(root.filePath("hardlink.bin")).constData()) == 0);
    const QByteArray before = vexo::test::readAll(root.filePath("hardlink.bin"));
    const QString archive = root.filePath("package.zip");
    QVERIFY(writeZip(archive, {ZipEntry::file("app.bin", "version two")}));
    const qint64 blocks = extractArchive(archive, dest);
    QCOMPARE(blocks, 1);
    QCOMPARE(vexo::test::readAll(dest + "/app.bin"), QByteArray("version two"));
    // Both names refer to one file on disk. Had the new content been written into it, this name
    // would show it too; unchanged bytes mean app.bin was replaced by a new file.
    QCOMPARE(vexo::test::readAll(root.filePath("hardlink.bin")), before);
}

// Two inputs that cannot be opened as a zip, 1000 random bytes and a path with no file, must both
// give 0 blocks and an incomplete result.
void ExtractArchiveTest::notAnArchive()
{
    QTemporaryDir root;
    const QString bogus = root.filePath("bogus.zip");
    QVERIFY(vexo::test::writeRandomFile(bogus, 1000));
    bool complete = true;
    // Covers one occurrence of the message and fails the test if it does not come, which is why it
    // is repeated before the second call.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unzOpen failed!"));
    QCOMPARE(extractArchive(bogus, root.filePath("dest"), &complete), 0);
    QVERIFY(!complete);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unzOpen failed!"));
    QCOMPARE(extractArchive(root.filePath("missing.zip"), root.filePath("dest"), &complete), 0);
    QVERIFY(!complete);
}

// An archive past a bound is refused as a whole, however far it got: the destination stays
// exactly as it was, the file the package would replace included. One within the bounds is
// unpacked.
void ExtractArchiveTest::boundsOfTheWholeArchive_data()
{
    QTest::addColumn<QList<ZipEntry>>("entries");
    QTest::addColumn<ArchiveLimits>("limits");
    QTest::addColumn<bool>("refused");

    // What every package starts with: a directory, a file beside it, and a new version of
    // the file already in the destination.
    const QList<ZipEntry> package{ZipEntry::dir("lib/"), ZipEntry::file("lib/one.so", "one"),
                                  ZipEntry::file("app.bin", "version two")};
    const ArchiveLimits defaults;
    // Changes one bound and keeps the defaults for the others; 1 << 20 is 1,048,576 bytes.
    ArchiveLimits oneMiB;
    oneMiB.totalBytes = 1 << 20;
    ArchiveLimits tenEntries;
    tenEntries.entries = 10;

    // The three ordinary entries come first, so good files have been met before the offending one
    // is reached, and a refusal must leave none of them behind.
    QTest::newRow("200 MiB of zeros in a few hundred KB")
        << package + QList<ZipEntry>{ZipEntry::file("zeros.bin", QByteArray(200 << 20, '\0'))}
        << defaults << true;
    // Deflate packs a single repeated byte about a thousand to one, so these 4,194,304 bytes take
    // some 4 KB in the archive.
    QTest::newRow("4 MiB of one byte, packed a thousandfold")
        << package + QList<ZipEntry>{ZipEntry::file("a.txt", QByteArray(4 << 20, 'a'))} << defaults
        << true;
    QList<ZipEntry> many = package;
    // The content adds up to 20 KB, so what stands out is the number of entries: 20,003 with the
    // three of the package.
    for (int i = 0; i < 20000; ++i)
        many.append(ZipEntry::file("many/" + QByteArray::number(i), "x"));
    QTest::newRow("20,000 entries") << many << defaults << true;
    // Each file fits alone, but 2 x 614,400 = 1,228,800 bytes exceed 1,048,576, so sizes must be
    // added up across entries. Random content keeps the packing ratio out of play.
    QTest::newRow("more bytes than the total allows")
        << package + QList<ZipEntry>{ZipEntry::file("a.bin", incompressible(600 << 10, 1)),
                                     ZipEntry::file("b.bin", incompressible(600 << 10, 2))}
        << oneMiB << true;
    // The headers say 1000 bytes and the stream holds 20,971,520. The checksum matches the first
    // 1000, so a reader that stops there sees a file that looks consistent.
    QTest::newRow("a header that understates the unpacked size")
        << package +
               QList<ZipEntry>{ZipEntry::understated("small.txt", QByteArray(20 << 20, 'z'), 1000)}
        << defaults << true;
    // 3 + 8 = 11 entries against a limit of 10. The eight share one name and would leave a single
    // file, but it is entries that count.
    QTest::newRow("more entries than allowed")
        << package + QList<ZipEntry>(8, ZipEntry::file("same.txt", "s")) << tenEntries << true;
    // 3 + 7 = 10 entries, exactly the limit, which is therefore inclusive. The repeated name
    // overwrites itself and is no reason to refuse.
    QTest::newRow("right at the bounds")
        << package + QList<ZipEntry>(7, ZipEntry::file("same.txt", "s")) << tenEntries << false;
    // 614,400 + 307,200 = 921,600 bytes, and the few of the package, stay below 1,048,576.
    QTest::newRow("a real package of incompressible files")
        << package + QList<ZipEntry>{ZipEntry::file("a.bin", incompressible(600 << 10, 1)),
                                     ZipEntry::file("b.bin", incompressible(300 << 10, 2))}
        << oneMiB << false;
}

void ExtractArchiveTest::boundsOfTheWholeArchive()
{
    QFETCH(QList<ZipEntry>, entries);
    QFETCH(ArchiveLimits, limits);
    QFETCH(bool, refused);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dest = root.filePath("dest");
    QVERIFY(QDir().mkpath(dest));
    {
        QFile existing(dest + "/app.bin");
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("version one");
    }
    // Taken once app.bin holds "version one". The tree includes directories, so even an empty lib
    // left by a refused archive would make the later comparison fail.
    const FileMap before = treeOf(dest);
    const QString archive = root.filePath("package.zip");
    QVERIFY(writeZip(archive, entries));

    // The expected value is !refused, so the flag starts as its opposite.
    bool complete = refused;
    const qint64 blocks = extractArchive(archive, dest, &complete, limits);
    QCOMPARE(complete, !refused);
    if (refused) {
        QCOMPARE(blocks, 0);
        QCOMPARE(treeOf(dest), before);
        return;
    }
    FileMap expected;
    // Builds the tree the archive should leave: the slash of "lib/" is cut off to match treeOf(),
    // and a repeated name keeps its last content. This works because files in a subdirectory come
    // with an entry for it; a new row without one would have to add its directories here.
    for (const ZipEntry &entry : std::as_const(entries))
        expected.insert(QString::fromUtf8(entry.name).chopped(entry.directory ? 1 : 0),
                        entry.directory ? QByteArray("/") : entry.data);
    QCOMPARE(treeOf(dest), expected);
}

// The class with Q_OBJECT is defined in this source file, so moc's output has to be included after
// it.
VEXO_TEST_MAIN(ExtractArchiveTest)
#include "ExtractArchiveTest.moc"
