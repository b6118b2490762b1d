/*
 * Runs one headless server in a temporary home, then asks it questions by starting a second,
 * short-lived process on the same home and checking its exit code, stdout and stderr. The set-up
 * first asks while no server runs, then starts one and waits until both movies are published. Qt
 * Test calls the slots in the order they are declared, and they share that server, its ports and
 * the two temporary directories. A case that changes what is published therefore has to leave the
 * first directory as it found it or come last. The JSON answers are mostly read through askJson,
 * the text answers by pieces or whole lines.
 */
#include "AppTestSupport.h"
#include "ProgramRunner.h"
#include "TestEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrl>

#include <csignal>

using vexo::test::ProgramRunner;

// The running program answers a second copy: its status and file list as text and JSON,
// the outcome of forwarded actions, and refusals with their reason and a non-zero exit code.
// One headless copy, started with a published directory of two movies, serves every case.
class StatusCommandTest : public QObject
{
    Q_OBJECT

private:
    struct Answer
    {
        // Stays -1 when the second copy could not be run to its end; no case expects that code, so
        // a failed run can't pass for an answer.
        int exitCode = -1;
        QString out;
        QString err;
    };

    // A second copy, run to its end; stdout and stderr apart.
    Answer ask(const QStringList &arguments, const QString &home = QString())
    {
        // An empty argument stands for the fixture's own home, where the server works; this-> is
        // needed because the parameter hides the member. The counter gives each run a name of its
        // own: ask1, ask2 and so on.
        ProgramRunner copy(home.isEmpty() ? this->home.path() : home,
                           QStringLiteral("ask%1").arg(++askCount));
        copy.withoutPlatform();
        // Set before the run, because cases check that one stream is empty while the other holds
        // the message, which a merged stream could not show.
        copy.separateErrors();
        // No check fails here: the caller gets a default Answer, and its comparison of the exit
        // code reports the failure.
        if (!copy.run(arguments))
            return {};
        return {copy.exitCode(), copy.output(), copy.errorOutput()};
    }

    // Drops the exit code and stderr. Output that is no JSON object becomes an empty object, in
    // which a missing number reads as 0 and a missing array as empty, so a case that expects 0
    // also needs a check that such defaults can't pass.
    QJsonObject askJson(const QStringList &arguments)
    {
        const Answer answer = ask(arguments);
        return QJsonDocument::fromJson(answer.out.toUtf8()).object();
    }

    // These only put the paths together and create nothing; the set-up writes the movies below
    // them.
    QString films() const { return media.filePath(QStringLiteral("Films")); }
    QString unpublished() const { return media.filePath(QStringLiteral("Other")); }

    QTemporaryDir home;
    QTemporaryDir media;
    // Both ports are picked while the test object is built, written to the configuration before
    // the server starts, and compared later with the ports the status reports.
    quint16 httpPort = vexo::test::freeTcpPort();
    quint16 torrentPort = vexo::test::freeTcpPort();
    // Declared after the temporary directories, so it is destroyed before them. It stays null
    // until the set-up gets as far as starting the server.
    std::unique_ptr<ProgramRunner> server;
    int askCount = 0;

private slots:
    void initTestCase()
    {
        // A failed check in this slot keeps Qt Test from running any of the cases, so they can
        // rely on everything done here.
        QVERIFY(home.isValid() && media.isValid());
        vexo::test::writeConfig(home.path(), httpPort, torrentPort);
        // Two movies at different depths, so the list must also find files in subdirectories. The
        // third lies outside the published directory and serves the refusals and the last case.
        QVERIFY(vexo::test::writeRandomFile(films() + QLatin1String("/a.avi"), 300000, 1));
        QVERIFY(vexo::test::writeRandomFile(films() + QLatin1String("/sub/b.avi"), 200000, 2));
        QVERIFY(vexo::test::writeRandomFile(unpublished() + QLatin1String("/c.avi"), 1000, 3));

        // Nobody runs yet: questions need a running copy.
        for (const QStringList &question :
             {QStringList{QStringLiteral("--status")}, QStringList{QStringLiteral("--list")}}) {
            // Exit code 3 differs from the 1 and 2 of the refusals below, so a script can tell
            // that there was no copy to ask.
            const Answer none = ask(question);
            QCOMPARE(none.exitCode, 3);
            QVERIFY2(none.err.contains(QLatin1String("no copy runs in")), qPrintable(none.err));
            // Exactly one newline: the message is a single finished line with nothing printed
            // around it.
            QCOMPARE(none.err.count(QLatin1Char('\n')), 1);
            QVERIFY(none.out.isEmpty());
        }
        // Asking must leave no trace: a question in a home without a running copy may not create
        // the metadata directory.
        QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("metadata"))));

        server = std::make_unique<ProgramRunner>(home.path(), QStringLiteral("server"));
        server->withoutPlatform();
        server->start({QStringLiteral("--headless"), QStringLiteral("--publish"), films()});
        // Waited for separately, so a server that never comes up is reported here and not as
        // hashing that takes too long.
        QVERIFY2(server->waitForListening(httpPort), qPrintable(server->output()));
        // Until both movies are hashed and published.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         // Each try runs a whole second copy. If that copy fails, the array is
                         // empty and the wait goes on, up to 120 seconds.
                         const QJsonArray dirs =
                             askJson({QStringLiteral("--status"), QStringLiteral("--json")})
                                 .value(QLatin1String("directories"))
                                 .toArray();
                         return dirs.size() == 1 &&
                                dirs.at(0).toObject().value(QLatin1String("published")).toInt() ==
                                    2;
                     },
                     120000),
                 qPrintable(server->output()));
    }

    void cleanupTestCase()
    {
        // Qt Test calls this slot even when the set-up failed, which can happen before there is a
        // server.
        if (!server)
            return;
        // The server has to handle the signal and end by itself: a process killed by SIGTERM would
        // not report a normal exit with code 0.
        server->signal(SIGTERM);
        QVERIFY(server->waitForFinished());
        QCOMPARE(server->exitCode(), 0);
    }

    void statusAsText()
    {
        const Answer answer = ask({QStringLiteral("--status")});
        QCOMPARE(answer.exitCode, 0);
        QVERIFY2(answer.err.isEmpty(), qPrintable(answer.err));
        // Pieces of lines instead of the whole text, because the uptime, the rates and the number
        // of waiting changes differ from run to run. The pieces stop just before such a figure or
        // start just after it.
        const QStringList expected{
            QStringLiteral("vexo-source-server %1, up ").arg(QLatin1String(VEXO_VERSION)),
            QStringLiteral("Application directory: %1").arg(home.path()),
            QStringLiteral(" port %1").arg(httpPort),
            QStringLiteral("BitTorrent: port %1").arg(torrentPort),
            QStringLiteral("Published directories: 1"),
            QStringLiteral("%1: 2 published, 0 to publish, 0 failed").arg(films()),
            QStringLiteral("0 failed; watching, "),
            QStringLiteral(" changes waiting, "),
            QStringLiteral("Hashing: nothing"),
            QStringLiteral("of 2, peers connected: 0"),
            QStringLiteral("HTTP connections: "),
            QStringLiteral("Upload rate: "),
            QStringLiteral("/s over BitTorrent, "),
            QStringLiteral("/s over HTTP\n"),
        };
        // On failure the missing piece is printed first, then the whole answer it was looked for
        // in.
        for (const QString &line : expected)
            QVERIFY2(answer.out.contains(line),
                     qPrintable(line + QLatin1String("\n") + answer.out));
    }

    void statusAsJson()
    {
        const Answer answer = ask({QStringLiteral("--status"), QStringLiteral("--json")});
        QCOMPARE(answer.exitCode, 0);
        QJsonParseError error;
        // Parsed here and not through askJson, since this case also checks the exit code and the
        // parse error.
        const QJsonObject status = QJsonDocument::fromJson(answer.out.toUtf8(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(answer.out));
        QCOMPARE(status.value(QLatin1String("version")).toString(), QLatin1String(VEXO_VERSION));
        QCOMPARE(status.value(QLatin1String("applicationDir")).toString(), home.path());
        QVERIFY(status.value(QLatin1String("uptimeSeconds")).toDouble() >= 0);
        const QJsonObject http = status.value(QLatin1String("http")).toObject();
        // QCOMPARE wants the same type on both sides, so the 16-bit port is widened to int.
        QCOMPARE(http.value(QLatin1String("port")).toInt(), int(httpPort));
        // The address the server is bound to: the loopback switch keeps it on 127.0.0.1.
        QCOMPARE(http.value(QLatin1String("address")).toString(), QStringLiteral("127.0.0.1"));
        QVERIFY(http.value(QLatin1String("running")).toBool());
        QVERIFY(http.value(QLatin1String("uploadRate")).isDouble());
        QVERIFY(http.value(QLatin1String("uploadRate")).toDouble() >= 0);
        const QJsonObject bt = status.value(QLatin1String("bittorrent")).toObject();
        QCOMPARE(bt.value(QLatin1String("port")).toInt(), int(torrentPort));
        QCOMPARE(bt.value(QLatin1String("torrents")).toInt(), 2);
        QCOMPARE(status.value(QLatin1String("toPublish")).toInt(), 0);
        // Only an explicit null passes: a missing key gives an undefined value, for which isNull
        // is false.
        QVERIFY(status.value(QLatin1String("hashing")).isNull());
        const QJsonArray dirs = status.value(QLatin1String("directories")).toArray();
        QCOMPARE(dirs.size(), 1);
        const QJsonObject dir = dirs.at(0).toObject();
        QCOMPARE(dir.value(QLatin1String("path")).toString(), films());
        QCOMPARE(dir.value(QLatin1String("files")).toInt(), 2);
        QCOMPARE(dir.value(QLatin1String("published")).toInt(), 2);
        QCOMPARE(dir.value(QLatin1String("toPublish")).toInt(), 0);
        QCOMPARE(dir.value(QLatin1String("failed")).toInt(), 0);
        // Followed on the disk; compared with it once after the start, in the background.
        QCOMPARE(dir.value(QLatin1String("watch")).toString(), QLatin1String("watching"));
        QVERIFY(dir.value(QLatin1String("changesWaiting")).toInt() >= 0);
        // Null until the first comparison is done, an ISO date afterwards. A missing key is
        // neither: it reads as an empty string, which is no valid date.
        const QJsonValue compared = dir.value(QLatin1String("lastCompared"));
        QVERIFY2(compared.isNull() ||
                     QDateTime::fromString(compared.toString(), Qt::ISODate).isValid(),
                 qPrintable(compared.toString()));
    }

    // Both questions at once give one document a script can read, holding both answers.
    void statusAndListAsOneJsonDocument()
    {
        const Answer answer =
            ask({QStringLiteral("--status"), QStringLiteral("--list"), QStringLiteral("--json")});
        QCOMPARE(answer.exitCode, 0);
        QVERIFY2(answer.err.isEmpty(), qPrintable(answer.err));
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(answer.out.toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(),
                 qPrintable(error.errorString() + QLatin1Char('\n') + answer.out));
        const QJsonObject both = document.object();
        // keys() comes sorted, so this pins the two names and rules out a third, whatever order
        // they are printed in.
        QCOMPARE(both.keys(), (QStringList{QStringLiteral("list"), QStringLiteral("status")}));
        const QJsonObject status = both.value(QLatin1String("status")).toObject();
        QCOMPARE(status.value(QLatin1String("version")).toString(), QLatin1String(VEXO_VERSION));
        QCOMPARE(status.value(QLatin1String("directories")).toArray().size(), 1);
        // The list inside the joint document has to equal the one asked for alone, with the files
        // in the same order, since JSON arrays compare element by element.
        QCOMPARE(both.value(QLatin1String("list")).toObject(),
                 askJson({QStringLiteral("--list"), QStringLiteral("--json")}));
    }

    // The HTTP upload rate follows what the server really sends: above zero while players
    // download, back to zero once they stop.
    void httpUploadRateFollowsDownloads()
    {
        const QJsonArray dirs = askJson({QStringLiteral("--list"), QStringLiteral("--json")})
                                    .value(QLatin1String("directories"))
                                    .toArray();
        QCOMPARE(dirs.size(), 1);
        // Either movie will do: its size is taken from the disk for whichever comes first in the
        // list.
        const QJsonObject file =
            dirs.at(0).toObject().value(QLatin1String("files")).toArray().at(0).toObject();
        const QUrl link(file.value(QLatin1String("link")).toString());
        QVERIFY(link.isValid());
        const qint64 size = QFileInfo(file.value(QLatin1String("path")).toString()).size();
        QVERIFY(size > 0);

        // Each call runs a new second copy, so each figure is a fresh reading from the server.
        const auto http = [this] {
            return askJson({QStringLiteral("--status"), QStringLiteral("--json")})
                .value(QLatin1String("http"))
                .toObject();
        };
        // Taken before the first download, so that the difference below leaves out anything sent
        // by earlier cases.
        const qint64 sentBefore = qint64(http().value(QLatin1String("sentBytes")).toDouble());
        qint64 downloaded = 0;
        qint64 rate = 0;
        // Every round downloads the file again, so that each of the server's readings of its
        // count sees bytes go out.
        const bool seen = QTest::qWaitFor(
            [&] {
                // The request goes straight to the server's port; only the path is taken from the
                // link, still percent-encoded as a request line needs it.
                const vexo::test::HttpAnswer answer =
                    vexo::test::httpGet(httpPort, link.path(QUrl::FullyEncoded).toUtf8());
                // A failed or short download just leads to another round. It is not added to
                // downloaded, though the server may have counted its bytes, which keeps the
                // comparison with sent valid.
                if (!answer.statusLine.contains(" 200 ") || answer.body.size() != size)
                    return false;
                downloaded += size;
                rate = qint64(http().value(QLatin1String("uploadRate")).toDouble());
                return rate > 0;
            },
            60000);
        QVERIFY2(seen, qPrintable(QStringLiteral("%1 bytes downloaded").arg(downloaded)));
        // Read after the rate, so the bytes behind that rate are already part of the total.
        const QJsonObject after = http();
        // With one round of a 300000-byte movie, sent is at least 300000, and the limit for the
        // rate below is at least 600000 B/s.
        const qint64 sent = qint64(after.value(QLatin1String("sentBytes")).toDouble()) - sentBefore;
        // Not an exact match, because response headers and incomplete downloads are not in
        // downloaded.
        QVERIFY(sent >= downloaded);
        // A rate is bytes over at least half a second: never more than twice what went out.
        QVERIFY2(rate <= 2 * sent,
                 qPrintable(QStringLiteral("%1 B/s, %2 B sent").arg(rate).arg(sent)));
        QVERIFY2(ask({QStringLiteral("--status")}).out.contains(QLatin1String(" over HTTP\n")),
                 "the text names the HTTP rate");

        // The rate rests on periodic readings and does not fall with the last byte, so zero is
        // waited for.
        QVERIFY(QTest::qWaitFor(
            [&] { return qint64(http().value(QLatin1String("uploadRate")).toDouble()) == 0; },
            60000));
    }

    // Clients of the HTTP server count while connected, and only then.
    void openHttpConnectionsAreCounted()
    {
        // A missing figure becomes -1, so it can't be mistaken for zero connections.
        const auto connections = [this] {
            return askJson({QStringLiteral("--status"), QStringLiteral("--json")})
                .value(QLatin1String("http"))
                .toObject()
                .value(QLatin1String("connections"))
                .toInt(-1);
        };
        // Connections from the downloads before may still be closing. Starting from zero makes
        // sure that the 2 below are the two sockets opened here. The macro repeats the whole
        // question until the figure fits.
        QTRY_COMPARE_WITH_TIMEOUT(connections(), 0, 30000);
        {
            // The sockets live only in this block; their destructors close the connections, which
            // the check after it waits for.
            QTcpSocket first;
            QTcpSocket second;
            for (QTcpSocket *client : {&first, &second}) {
                client->connectToHost(QHostAddress::LocalHost, httpPort);
                QVERIFY(client->waitForConnected(10000));
            }
            // A connected client does not mean that the server has accepted it yet, so the count
            // is retried.
            QTRY_COMPARE_WITH_TIMEOUT(connections(), 2, 30000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(connections(), 0, 30000);
    }

    // The list, of all directories or of one, as text and as JSON agree on each file's
    // state and link.
    void listOfPublishedFiles_data()
    {
        // Only one directory is published, so both rows have to give the same answer, and one set
        // of checks serves them.
        QTest::addColumn<bool>("oneDirectory");
        QTest::newRow("every directory") << false;
        QTest::newRow("one directory") << true;
    }
    void listOfPublishedFiles()
    {
        QFETCH(bool, oneDirectory);
        QStringList arguments{QStringLiteral("--list")};
        if (oneDirectory)
            arguments << films() + "/./"; // any spelling of its path names the directory
        const Answer text = ask(arguments);
        QCOMPARE(text.exitCode, 0);
        // The same question in a second run; the loop below looks up each file of this answer in
        // the text of the first.
        const QJsonObject list = askJson(arguments + QStringList{QStringLiteral("--json")});
        const QJsonArray dirs = list.value(QLatin1String("directories")).toArray();
        QCOMPARE(dirs.size(), 1);
        QVERIFY(text.out.startsWith(films() + QLatin1String(":\n")));
        // How the directory follows its disk, as the status says it.
        const QJsonObject dir = dirs.at(0).toObject();
        QCOMPARE(dir.value(QLatin1String("watch")).toString(), QLatin1String("watching"));
        QVERIFY(dir.value(QLatin1String("changesWaiting")).toInt() >= 0);
        // Only the key is required here, as its value may still be null.
        QVERIFY(dir.contains(QLatin1String("lastCompared")));
        const QJsonArray files = dirs.at(0).toObject().value(QLatin1String("files")).toArray();
        QCOMPARE(files.size(), 2);
        // The host is left open, the port is not. After the 40 hex digits comes the bare file
        // name: sub/b.avi is linked as /b.avi, and a link with /sub/b.avi would not match.
        const QRegularExpression linkForm(
            QStringLiteral("^http://[^/]+:%1/[0-9A-F]{40}/[ab]\\.avi$").arg(httpPort));
        QStringList paths;
        for (const QJsonValue &value : files) {
            const QJsonObject file = value.toObject();
            const QString link = file.value(QLatin1String("link")).toString();
            QCOMPARE(file.value(QLatin1String("state")).toString(), QLatin1String("published"));
            QVERIFY2(linkForm.match(link).hasMatch(), qPrintable(link));
            const QString path = file.value(QLatin1String("path")).toString();
            QVERIFY(link.endsWith(QFileInfo(path).fileName()));
            // Both places are filled in one call. With chained calls, a percent sequence in the
            // link such as %20 could be taken for a place to fill.
            QVERIFY2(text.out.contains(QStringLiteral("  published  %1  %2\n").arg(link, path)),
                     qPrintable(text.out));
            paths << path;
        }
        // Sorted first, so the order in which the files are listed is not part of this check.
        paths.sort();
        QCOMPARE(paths, (QStringList{films() + QLatin1String("/a.avi"),
                                     films() + QLatin1String("/sub/b.avi")}));
    }

    // What the running copy refuses, and why; it goes on serving either way.
    void refusals_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // In these rows 2 goes with arguments that are wrong in themselves, 1 with well-formed
        // requests that don't fit what is published.
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("reason");
        // The file exists, so the first row is refused for its being a file, not for a missing
        // path.
        const QString file = unpublished() + QLatin1String("/c.avi");
        QTest::newRow("publish a file") << QStringList{QStringLiteral("--publish"), file} << 2
                                        << QStringLiteral("Not a directory: %1").arg(file);
        QTest::newRow("publish again") << QStringList{QStringLiteral("--publish"), films()} << 1
                                       << QStringLiteral("Already published: %1").arg(films());
        QTest::newRow("remove unpublished")
            << QStringList{QStringLiteral("--remove"), unpublished()} << 1
            << QStringLiteral("Not published: %1").arg(unpublished());
        QTest::newRow("update unpublished")
            << QStringList{QStringLiteral("--update"), unpublished()} << 1
            << QStringLiteral("Not published: %1").arg(unpublished());
        QTest::newRow("export unpublished")
            << QStringList{QStringLiteral("--export"), QStringLiteral("http"), unpublished()} << 1
            << QStringLiteral("Not published: %1").arg(unpublished());
        QTest::newRow("list unpublished")
            << QStringList{QStringLiteral("--list"), unpublished()} << 1
            << QStringLiteral("Not published: %1").arg(unpublished());
        QTest::newRow("json alone") << QStringList{QStringLiteral("--json")} << 2
                                    << QStringLiteral("--json goes with --status or --list.");
        // This directory is published, so the removal could be carried out if it stood alone. The
        // whole command line has to be refused with nothing done, which the count of directories
        // in the test shows.
        QTest::newRow("json with an action")
            << QStringList{QStringLiteral("--status"), QStringLiteral("--json"),
                           QStringLiteral("--remove"), films()}
            << 2 << QStringLiteral("--json goes with --status and --list alone");
    }
    void refusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, reason);
        const Answer answer = ask(arguments);
        QCOMPARE(answer.exitCode, exitCode);
        QVERIFY2(answer.err.contains(reason), qPrintable(answer.err));
        // A refusal concerns only the asking copy: the server must still run and still publish
        // exactly one directory.
        QVERIFY(server->isRunning());
        const QJsonObject status = askJson({QStringLiteral("--status"), QStringLiteral("--json")});
        QCOMPARE(status.value(QLatin1String("directories")).toArray().size(), 1);
    }

    void exportSaysWhereItWrote()
    {
        const Answer answer = ask({QStringLiteral("--export"), QStringLiteral("magnet"), films()});
        QCOMPARE(answer.exitCode, 0);
        // The dot does not match a newline, so the captured path ends with its line.
        const QRegularExpressionMatch written =
            QRegularExpression(QStringLiteral("^Links written to (.+)\n$")).match(answer.out);
        QVERIFY2(written.hasMatch(), qPrintable(answer.out + answer.err));
        // The file is read from the path named in the answer, so the message is checked against
        // the disk. One magnet link per movie makes two.
        const QByteArray links = vexo::test::readAll(written.captured(1));
        QCOMPARE(links.count("magnet:?xt=urn:btih:"), 2);
    }

    // Last: changes what the running copy publishes.
    void publishAndRemoveAreAnswered()
    {
        const Answer published = ask({QStringLiteral("--publish"), unpublished()});
        QCOMPARE(published.exitCode, 0);
        // The answer says queued, so the command returns without promising that the movie is
        // hashed. The whole output is compared, including the singular for one file.
        QCOMPARE(published.out,
                 QStringLiteral("Publishing %1: 1 movie file queued\n").arg(unpublished()));
        const QJsonObject status = askJson({QStringLiteral("--status"), QStringLiteral("--json")});
        // No waiting here: the directory has to count as soon as the command has been answered.
        QCOMPARE(status.value(QLatin1String("directories")).toArray().size(), 2);

        // An action and a question in one command line: what was done, then the figures as
        // they are after it.
        const Answer removed =
            ask({QStringLiteral("--remove"), unpublished(), QStringLiteral("--status")});
        QCOMPARE(removed.exitCode, 0);
        // The report of the action has to come before the figures, hence startsWith.
        QVERIFY2(
            removed.out.startsWith(QStringLiteral("Stopped publishing %1\n").arg(unpublished())),
            qPrintable(removed.out));
        QVERIFY2(removed.out.contains(QLatin1String("Published directories: 1\n")),
                 qPrintable(removed.out));
        // A path followed by a colon and a space is how the status begins a directory's line. The
        // path alone does appear, in the report of the removal, but there a newline follows it.
        QVERIFY2(!removed.out.contains(unpublished() + QLatin1String(": ")),
                 qPrintable(removed.out));
        // Asked again in a separate run, to see that the removal lasts beyond the answer that
        // reported it.
        const QJsonObject after = askJson({QStringLiteral("--status"), QStringLiteral("--json")});
        QCOMPARE(after.value(QLatin1String("directories")).toArray().size(), 1);
    }
};

// The class has Q_OBJECT in a .cpp file, so its moc output is included below, after the full
// definition.
VEXO_TEST_MAIN(StatusCommandTest)
#include "StatusCommandTest.moc"
