/*
 * Exercises a log that receives Qt's own messages while it is installed. The formatting rows call
 * formatLine directly and need no file; the other tests install the log on a file in a temporary
 * directory, write with qInfo, and uninstall before they read the result back.
 */
#include "core/MessageLog.h"

#include "TestEnvironment.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <thread>
#include <vector>

namespace {
// This name has to appear before the message in a categorised line; the other rows pass Qt's
// "default", which must add no prefix.
Q_LOGGING_CATEGORY(lcSample, "vexo.sample")

const QRegularExpression kLinePattern(
    QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} (debug|info|warning) +"
                   "worker \\d+ line \\d+ [x]+$"));
} // namespace

class MessageLogTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every test function and data row, also when a check has returned early, so a
    // failed test leaves no log installed for the next. Uninstalling with nothing installed must
    // therefore work.
    void cleanup() { MessageLog::uninstall(); }

    void formatsOneLinePerEvent_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("categorised");
        QTest::addColumn<QString>("expectedTail");
        // The level is padded to nine characters: "debug" takes four spaces, "warning" two and
        // "info" five.
        QTest::newRow("debug") << int(QtDebugMsg) << QStringLiteral("hello") << false
                               << QStringLiteral(" debug    hello");
        QTest::newRow("warning with category")
            << int(QtWarningMsg) << QStringLiteral("port taken") << true
            << QStringLiteral(" warning  vexo.sample: port taken");
        QTest::newRow("line ends escaped") << int(QtInfoMsg) << QStringLiteral("a\nb\r\nc") << false
                                           << QStringLiteral(" info     a\\nb\\r\\nc");
    }
    void formatsOneLinePerEvent()
    {
        QFETCH(int, type);
        QFETCH(QString, message);
        QFETCH(bool, categorised);
        QFETCH(QString, expectedTail);
        const QMessageLogContext context(nullptr, 0, nullptr,
                                         categorised ? lcSample().categoryName() : "default");
        // The time at the front differs on each run, so only the tail is compared exactly.
        const QString line = MessageLog::formatLine(QtMsgType(type), context, message);
        QVERIFY2(line.endsWith(expectedTail), qPrintable(line));
        QVERIFY(QRegularExpression(
                    QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "))
                    .match(line)
                    .hasMatch());
        QVERIFY(!line.contains(QLatin1Char('\n')));
    }

    // Four threads write at once into a small log: every line stays whole, and the file and
    // its one old copy never hold more than the limit each.
    void fileIsRotatedAndLinesStayWhole()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vexo-source-server.log"));
        // The 1200 lines of up to 112 bytes come to about 134000 bytes, over eight times this
        // limit, so the log must rotate repeatedly.
        constexpr qint64 limit = 16 * 1024;
        MessageLog::install(path, limit);
        const QString padding(60, QLatin1Char('x'));
        std::vector<std::thread> workers;
        for (int worker = 0; worker < 4; ++worker) {
            workers.emplace_back([worker, &padding] {
                // Without noquote the padding would be printed in quotes, which kLinePattern
                // rejects.
                for (int line = 0; line < 300; ++line)
                    qInfo().noquote() << "worker" << worker << "line" << line << padding;
            });
        }
        // All writers must finish while the log is still installed, or their last lines would miss
        // the file.
        for (std::thread &worker : workers)
            worker.join();
        MessageLog::uninstall();

        const QString old = path + QLatin1String(".1");
        QVERIFY(QFileInfo::exists(old));
        // Older lines are dropped in rotation, so the test cannot count all 1200.
        QVERIFY(!QFileInfo::exists(path + QLatin1String(".2")));
        for (const QString &file : {path, old}) {
            const QByteArray content = vexo::test::readAll(file);
            QVERIFY(!content.isEmpty());
            QVERIFY2(content.size() <= limit, qPrintable(file));
            QVERIFY(content.endsWith('\n'));
            // Trimming removes the final line end, which would otherwise yield an empty last piece
            // that fails the pattern.
            const QList<QByteArray> lines = content.trimmed().split('\n');
            for (const QByteArray &line : lines)
                QVERIFY2(kLinePattern.match(QString::fromUtf8(line)).hasMatch(), line.constData());
        }
        // The newest line is in the current file.
        QVERIFY(vexo::test::readAll(path).contains(" line 299 "));
        // Both files were made by the log, the rotated one first: the user's alone.
        for (const QString &file : {path, old})
            QCOMPARE(vexo::test::fileMode(file), 0600);
    }

    void appendsToAnExistingLog()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("log"));
        MessageLog::install(path);
        qInfo("first run");
        MessageLog::uninstall();
        MessageLog::install(path);
        qInfo("second run");
        MessageLog::uninstall();
        const QByteArray content = vexo::test::readAll(path);
        QVERIFY(content.contains("first run"));
        QVERIFY(content.contains("second run"));
        // Exactly two line ends: the second install neither truncated the file nor added a line.
        QCOMPARE(content.count('\n'), 2);
    }
};

VEXO_TEST_MAIN(MessageLogTest)
#include "MessageLogTest.moc"
