/*
 * Runs the built program in separate processes and judges it from outside, by its exit code, its
 * output, the files it leaves and, in one test, its memory map. Each test makes its own temporary
 * home with a configuration and ports. A copy that is to keep running is first awaited on its HTTP
 * port, then stopped and checked with verifyCleanShutdown(). Copies started with the same home
 * find each other, which is what the hand-over tests build on.
 */
#include "AppTestSupport.h"
#include "ProgramRunner.h"
#include "TestEnvironment.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QSettings>

#include <csignal>

using vexo::test::ProgramRunner;

// The real program as a process: single instance, command lines handed over by a second
// copy, the exit request and the signals, all ending in an orderly shutdown.
class ProgramTest : public QObject
{
    Q_OBJECT

private:
    // A home directory that is deleted together with this object. Tests declare it before the
    // ProgramRunner that uses it, so that the runner is destroyed first and the directory is still
    // there until then.
    struct Home
    {
        // Held by pointer because QTemporaryDir cannot be copied, while newHome() returns the Home
        // by value.
        std::unique_ptr<QTemporaryDir> dir = std::make_unique<QTemporaryDir>();
        quint16 httpPort = vexo::test::freeTcpPort();
        QString path() const { return dir->path(); }
        QString file(const char *name) const { return dir->filePath(QLatin1String(name)); }
    };

    static Home newHome()
    {
        Home home;
        vexo::test::writeConfig(home.path(), home.httpPort, vexo::test::freeTcpPort());
        return home;
    }

    // The state an orderly shutdown leaves behind.
    static void verifyCleanShutdown(const Home &home, ProgramRunner &program)
    {
        // Comes first, since the exit code, the files and the output are final only once the
        // process has ended. A failing check returns from this helper alone: the test is marked as
        // failed, but its caller goes on.
        QVERIFY2(program.waitForFinished(), qPrintable(program.output()));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(QFileInfo::exists(home.file("metadata/model.state")));
        QVERIFY(QFileInfo::exists(home.file("metadata/.ses_state")));
        // The port must still be the one newHome() wrote, after whatever the program saved in its
        // configuration.
        QSettings config(home.file("config.ini"), QSettings::IniFormat);
        QCOMPARE(config.value(QStringLiteral("httpport")).toUInt(), uint(home.httpPort));
        const QString output = program.output();
        // Both lines are looked for before their order is compared. indexOf() gives -1 for a
        // missing text, and a missing "closing session" would then pass as the earlier one.
        QVERIFY(output.contains(QLatin1String("closing session")));
        QVERIFY(output.contains(QLatin1String("Http server closing...")));
        QVERIFY(output.indexOf(QLatin1String("closing session")) <
                output.indexOf(QLatin1String("Http server closing...")));
    }

private slots:
    // Questions end with 0 and mistakes with 2. In both cases the text must appear in the output
    // and no metadata directory may be created.
    void commandLineMistakesAndQuestions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("printed");
        QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0
                              << QStringLiteral("--publish <dir>");
        QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0
                                 << QStringLiteral("vexo-source-server 1.2.1");
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--frobnicate")} << 2
                                        << QStringLiteral("Unknown option 'frobnicate'");
        QTest::newRow("missing directory")
            << QStringList{QStringLiteral("--publish"), QStringLiteral("/nonexistent/films")} << 2
            << QStringLiteral("Not a directory: /nonexistent/films");
    }
    void commandLineMistakesAndQuestions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, printed);
        const Home home = newHome();
        ProgramRunner program(home.path());
        QVERIFY(program.run(arguments));
        QCOMPARE(program.exitCode(), exitCode);
        QVERIFY2(program.output().contains(printed), qPrintable(program.output()));
        // Nothing was started.
        QVERIFY(!QFileInfo::exists(home.file("metadata")));
    }

    void secondCopyHandsItsCommandLineOverAndEnds()
    {
        const Home home = newHome();
        ProgramRunner first(home.path(), QStringLiteral("first"));
        first.start();
        QVERIFY2(first.waitForListening(home.httpPort), qPrintable(first.output()));

        ProgramRunner second(home.path(), QStringLiteral("second"));
        QVERIFY(second.run({}));
        QCOMPARE(second.exitCode(), 0);
        // The second copy was run without arguments, so the command line it hands over is just the
        // path of the program.
        QVERIFY(first.waitForOutput(
            QStringLiteral("Command line from another copy: %1").arg(QLatin1String(VEXO_BINARY))));
        // It has a platform to show a window on, but only hands over: nothing about the
        // desktop session, nothing at all, reaches the terminal.
        QCOMPARE(second.output(), QString());

        // A command for the directories is carried out by the running copy.
        ProgramRunner third(home.path(), QStringLiteral("third"));
        // The work and the answer are in different processes: the first copy logs the export,
        // while the third prints where the links were written.
        QVERIFY(third.run({QStringLiteral("--export"), QStringLiteral("magnet")}));
        QCOMPARE(third.exitCode(), 0);
        QVERIFY(first.waitForOutput(QStringLiteral("Exporting \"magnet\" links")));
        QVERIFY2(third.output().startsWith(QLatin1String("Links written to ")),
                 qPrintable(third.output()));
        QVERIFY(first.isRunning());
        QVERIFY(!second.output().contains(QLatin1String("Http server")));

        first.signal(SIGTERM);
        verifyCleanShutdown(home, first);
    }

    void exitFromASecondCopyShutsTheFirstDown_data()
    {
        QTest::addColumn<QString>("exitArgument");
        QTest::newRow("historic spelling") << QStringLiteral("-exit");
        QTest::newRow("double dash") << QStringLiteral("--exit");
    }
    // No signal is sent here, so the first copy can end only because of the request handed over to
    // it.
    void exitFromASecondCopyShutsTheFirstDown()
    {
        QFETCH(QString, exitArgument);
        const Home home = newHome();
        ProgramRunner first(home.path(), QStringLiteral("first"));
        first.start();
        QVERIFY2(first.waitForListening(home.httpPort), qPrintable(first.output()));

        ProgramRunner second(home.path(), QStringLiteral("second"));
        QVERIFY(second.run({exitArgument}));
        QCOMPARE(second.exitCode(), 0);
        verifyCleanShutdown(home, first);
    }

    // With no other copy to receive it, the request must not end the process that was given it,
    // which starts up as usual.
    void exitGivenToTheOnlyCopyIsIgnored()
    {
        const Home home = newHome();
        ProgramRunner only(home.path());
        only.start({QStringLiteral("-exit")});
        QVERIFY2(only.waitForListening(home.httpPort), qPrintable(only.output()));
        QVERIFY(only.waitForOutput(QStringLiteral("Ignoring the exit request")));
        // It keeps serving: the event loop answers a second copy.
        ProgramRunner second(home.path(), QStringLiteral("second"));
        QVERIFY(second.run({}));
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(only.waitForOutput(QStringLiteral("Command line from another copy:")));
        QVERIFY(only.isRunning());
        only.signal(SIGTERM);
        verifyCleanShutdown(home, only);
    }

    void signalsShutDownCleanly_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("SIGTERM") << int(SIGTERM)
                                 << QStringLiteral("Catching SIGTERM, exiting cleanly");
        QTest::newRow("SIGINT") << int(SIGINT)
                                << QStringLiteral("Catching SIGINT, exiting cleanly");
    }
    void signalsShutDownCleanly()
    {
        QFETCH(int, signalNumber);
        QFETCH(QString, logLine);
        const Home home = newHome();
        ProgramRunner program(home.path());
        program.start();
        QVERIFY2(program.waitForListening(home.httpPort), qPrintable(program.output()));
        program.signal(signalNumber);
        verifyCleanShutdown(home, program);
        // Searched for after the process has ended, when its output is complete.
        QVERIFY(program.output().contains(logLine));
    }

    // Headless: no window, a rotated log file in the application directory, given by --home.
    void headlessRunsFromTheHomeOptionAndLogsToAFile()
    {
        const Home home = newHome();
        const Home elsewhere = newHome(); // VEXO_HOME; --home wins over it
        ProgramRunner program(elsewhere.path());
        program.start({QStringLiteral("--headless"), QStringLiteral("--home"), home.path()});
        QVERIFY2(program.waitForListening(home.httpPort), qPrintable(program.output()));
        program.signal(SIGTERM);
        verifyCleanShutdown(home, program);
        const QByteArray log = vexo::test::readAll(home.file("vexo-source-server.log"));
        QVERIFY(log.contains("Running headless in"));
        QVERIFY(log.contains("Catching SIGTERM, exiting cleanly"));
        // newHome() makes no metadata directory, so one in this place would mean that the program
        // had worked in VEXO_HOME after all.
        QVERIFY(!QFileInfo::exists(elsewhere.file("metadata")));
    }

    // A headless copy is a plain event loop that needs no display and loads no Qt platform
    // plugin; the window copy (here on the offscreen platform) loads one.
    void headlessLoadsNoPlatformPlugin_data()
    {
        QTest::addColumn<bool>("headless");
        QTest::newRow("headless, no platform given") << true;
        QTest::newRow("window, offscreen") << false;
    }
    // The window row is the control: it proves that the searched text does turn up when a platform
    // plugin is loaded, so its absence in the headless row means something.
    void headlessLoadsNoPlatformPlugin()
    {
        QFETCH(bool, headless);
        const Home home = newHome();
        ProgramRunner program(home.path());
        if (headless)
            program.withoutPlatform();
        program.start(headless ? QStringList{QStringLiteral("--headless")} : QStringList{});
        QVERIFY2(program.waitForListening(home.httpPort), qPrintable(program.output()));
        // On Linux this lists the files mapped into the process, and Qt keeps its platform plugins
        // in a directory named platforms. It has to be read before the signal, since the entry
        // disappears with the process.
        const QByteArray maps =
            vexo::test::readAll(QStringLiteral("/proc/%1/maps").arg(program.processId()));
        // An empty result would contain no plugin path either and let the headless row pass
        // without having looked at anything.
        QVERIFY(!maps.isEmpty());
        QCOMPARE(maps.contains("/platforms/"), !headless);
        program.signal(SIGTERM);
        verifyCleanShutdown(home, program);
    }
};

VEXO_TEST_MAIN(ProgramTest)
#include "ProgramTest.moc"
