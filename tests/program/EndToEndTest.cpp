/*
 * Runs the program as real processes, fetches the published movies back over HTTP and compares
 * them byte for byte with the files on disk. initTestCase writes the configuration and fills
 * movies; the long test reads the torrent files into a map under the same file names, so the two
 * maps join on that key. The map from the first run is also the measure for the second, which must
 * serve the same numbers. All runs share one home directory, so their order matters.
 */
#include "AppTestSupport.h"
#include "ProgramRunner.h"
#include "TestEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>

#include <libtorrent/torrent_info.hpp>

#include <csignal>

using vexo::test::ProgramRunner;

namespace {

struct Torrent
{
    QString number; // 40 upper-case hexadecimal digits
    QString fileName;
    QByteArray metainfo;
};

// The torrents made by publishing, keyed by the movie's file name.
QMap<QString, Torrent> readTorrents(const QString &torrentsDir)
{
    QMap<QString, Torrent> torrents;
    const QStringList files =
        QDir(torrentsDir).entryList({QStringLiteral("*.torrent")}, QDir::Files);
    for (const QString &file : files) {
        const QByteArray metainfo = vexo::test::readAll(torrentsDir + QLatin1Char('/') + file);
        lt::error_code error;
        const lt::torrent_info info(lt::span<const char>(metainfo.constData(), metainfo.size()),
                                    error, lt::from_span);
        // A file that does not parse, such as one still being written, is left out; the caller
        // polls until the count is right, so it is picked up on a later pass.
        if (error)
            continue;
        const lt::sha1_hash hash = info.info_hashes().v1;
        // The 20 hash bytes become 40 digits; toHex gives lower case, so toUpper is what brings
        // the number to the form used in the URLs.
        const QString number =
            QString::fromLatin1(QByteArray(hash.data(), int(hash.size())).toHex()).toUpper();
        const QString name = QString::fromStdString(info.name());
        torrents.insert(name, {number, name, metainfo});
    }
    return torrents;
}

// Gives the first match in the tree under root, or an empty string while there is none, which lets
// the caller poll for a file that has yet to appear.
QString findFile(const QString &root, const QString &name)
{
    QDirIterator it(root, {name}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

} // namespace

// The whole program from the outside: publish a directory of real files, serve them over
// HTTP, export their links, restart, and find everything published again without hashing.
class EndToEndTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir home;
    QTemporaryDir media;
    quint16 httpPort = 0;
    // Bare names are the key, so files in different subdirectories must not share one: a second
    // would replace the first.
    QMap<QString, QString> movies; // file name -> path

    // Whether the HTTP server knows every torrent.
    bool allRegistered(const QMap<QString, Torrent> &torrents) const
    {
        // An empty map passes, so the caller first waits until the expected torrents have been
        // read.
        for (const Torrent &torrent : torrents) {
            const QByteArray path = '/' + torrent.number.toLatin1() + "/TORRENT";
            if (!vexo::test::httpGet(httpPort, path, 5000).statusLine.contains(" 200 "))
                return false;
        }
        return true;
    }

    void verifyServed(const QMap<QString, Torrent> &torrents)
    {
        for (const Torrent &torrent : torrents) {
            const QByteArray expected = vexo::test::readAll(movies.value(torrent.fileName));
            // The name is percent-encoded because it becomes part of the request line: Feature
            // Film.AVI is asked for as Feature%20Film.AVI.
            const vexo::test::HttpAnswer content =
                vexo::test::httpGet(httpPort, '/' + torrent.number.toLatin1() + '/' +
                                                  QUrl::toPercentEncoding(torrent.fileName));
            QVERIFY2(content.statusLine.contains(" 200 "), content.statusLine.constData());
            QCOMPARE(content.body, expected);
            const vexo::test::HttpAnswer metadata =
                vexo::test::httpGet(httpPort, '/' + torrent.number.toLatin1() + "/TORRENT");
            QVERIFY2(metadata.statusLine.contains(" 200 "), metadata.statusLine.constData());
            QCOMPARE(metadata.body, torrent.metainfo);
        }
    }

private slots:
    void initTestCase()
    {
        httpPort = vexo::test::freeTcpPort();
        vexo::test::writeConfig(home.path(), httpPort, vexo::test::freeTcpPort());
        const QString films = media.filePath(QStringLiteral("Films"));
        // Three of the four count as movies: one has its extension in capitals, one lies in a
        // subdirectory, and the text file must not be published.
        const struct
        {
            const char *path;
            qint64 size;
        } files[] = {{"Short.avi", 70000},
                     {"Feature Film.AVI", 1500000},
                     {"Drama/Third.avi", 200001},
                     {"Drama/notes.txt", 300}};
        quint32 seed = 1;
        for (const auto &file : files) {
            const QString path = films + QLatin1Char('/') + QLatin1String(file.path);
            QVERIFY(vexo::test::writeRandomFile(path, file.size, ++seed));
            if (path.endsWith(QLatin1String(".avi"), Qt::CaseInsensitive))
                movies.insert(QFileInfo(path).fileName(), path);
        }
    }

    void publishServeExportRestart()
    {
        const QString films = media.filePath(QStringLiteral("Films"));
        const QString torrentsDir = home.filePath(QStringLiteral("torrents"));

        // First run: publish on the command line of the copy that starts.
        ProgramRunner first(home.path(), QStringLiteral("first"));
        first.start({QStringLiteral("--publish"), films});
        QVERIFY2(first.waitForListening(httpPort), qPrintable(first.output()));
        QMap<QString, Torrent> torrents;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         torrents = readTorrents(torrentsDir);
                         return torrents.size() == movies.size();
                     },
                     240000),
                 qPrintable(first.output()));
        // The count alone would accept a wrong file in place of a movie.
        QCOMPARE(QSet<QString>(torrents.keyBegin(), torrents.keyEnd()),
                 QSet<QString>(movies.keyBegin(), movies.keyEnd()));
        // The last torrent is registered with the server once it is seeded.
        QVERIFY(QTest::qWaitFor([&] { return allRegistered(torrents); }, 60000));
        verifyServed(torrents);

        // A second copy asks the first for the HTTP links; each one serves its movie.
        ProgramRunner exporter(home.path(), QStringLiteral("export"));
        QVERIFY(exporter.run({QStringLiteral("--export"), QStringLiteral("http")}));
        QCOMPARE(exporter.exitCode(), 0);
        QString linksFile;
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Both runners build their user home from the same directory, so the export is
                // found below the first one's. Three line ends mean that the last line is complete
                // as well.
                linksFile = findFile(first.userHome(), QStringLiteral("R2EZoziv.txt"));
                return !linksFile.isEmpty() &&
                       vexo::test::readAll(linksFile).count("\r\n") == movies.size();
            },
            60000));
        // Trimming the whole text drops the last line end, so split yields no empty entry; the
        // carriage return left on the other lines goes when each line is trimmed.
        const QList<QByteArray> links = vexo::test::readAll(linksFile).trimmed().split('\n');
        for (const QByteArray &line : links) {
            const QUrl link(QString::fromUtf8(line.trimmed()));
            QCOMPARE(link.scheme(), QStringLiteral("http"));
            QCOMPARE(link.port(), int(httpPort));
            const QStringList parts = link.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
            QCOMPARE(parts.size(), 2);
            const auto torrent =
                std::find_if(torrents.cbegin(), torrents.cend(),
                             [&](const Torrent &t) { return t.number == parts.at(0); });
            QVERIFY(torrent != torrents.cend());
            // Exported names carry the name of the directory holding the file.
            QVERIFY2(parts.at(1).endsWith(QLatin1Char('_') + torrent->fileName),
                     qPrintable(parts.at(1)));
            const vexo::test::HttpAnswer answer = vexo::test::httpGet(
                httpPort, link.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority));
            QVERIFY2(answer.statusLine.contains(" 200 "), answer.statusLine.constData());
            QCOMPARE(answer.body, vexo::test::readAll(movies.value(torrent->fileName)));
        }

        // Times are noted before the first copy stops, so a rewrite during its shutdown would show
        // up as well.
        QMap<QString, QDateTime> written;
        for (const QFileInfo &file : QDir(torrentsDir).entryInfoList(QDir::Files))
            written.insert(file.fileName(), file.lastModified());

        ProgramRunner stopper(home.path(), QStringLiteral("stop"));
        QVERIFY(stopper.run({QStringLiteral("-exit")}));
        // The first copy must be gone before the next start, or the second run would merely hand
        // its command line to it.
        QVERIFY2(first.waitForFinished(), qPrintable(first.output()));
        QCOMPARE(first.exitCode(), 0);

        // Second run: everything is published again from the saved state, nothing is hashed.
        ProgramRunner second(home.path(), QStringLiteral("second"));
        // No --publish here: whatever is served comes from what the first run left in the home
        // directory.
        second.start();
        QVERIFY2(second.waitForListening(httpPort), qPrintable(second.output()));
        QVERIFY2(QTest::qWaitFor([&] { return allRegistered(torrents); }, 60000),
                 qPrintable(second.output()));
        verifyServed(torrents);
        // A torrent file that is new since the first run has no noted time; value then gives an
        // invalid date, which differs from the real one. The count below catches files that
        // vanished.
        for (const QFileInfo &file : QDir(torrentsDir).entryInfoList(QDir::Files))
            QCOMPARE(file.lastModified(), written.value(file.fileName()));
        QCOMPARE(readTorrents(torrentsDir).size(), movies.size());

        second.signal(SIGTERM);
        QVERIFY2(second.waitForFinished(), qPrintable(second.output()));
        QCOMPARE(second.exitCode(), 0);
        // A process ended by the signal itself would report CrashExit, so this shows that the
        // program handled it and returned.
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    }
};

VEXO_TEST_MAIN(EndToEndTest)
#include "EndToEndTest.moc"
