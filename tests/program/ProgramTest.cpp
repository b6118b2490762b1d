#include "AppTestSupport.h"
#include "ProgramRunner.h"
#include "TestEnvironment.h"
#include "core/CommandAnswer.h"
#include "core/SingleInstance.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>

#include <csignal>

using vexo::test::ProgramRunner;

// The real program as a process: single instance, command lines handed over by a second
// copy, the exit request and the signals, all ending in an orderly shutdown.
class ProgramTest : public QObject
{
    Q_OBJECT

private:
    struct Home
    {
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
        QVERIFY2(program.waitForFinished(), qPrintable(program.output()));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(QFileInfo::exists(home.file("metadata/model.state")));
        QVERIFY(QFileInfo::exists(home.file("metadata/.ses_state")));
        QSettings config(home.file("config.ini"), QSettings::IniFormat);
        QCOMPARE(config.value(QStringLiteral("httpport")).toUInt(), uint(home.httpPort));
        const QString output = program.output();
        QVERIFY(output.contains(QLatin1String("closing session")));
        QVERIFY(output.contains(QLatin1String("Http server closing...")));
        QVERIFY(output.indexOf(QLatin1String("closing session")) <
                output.indexOf(QLatin1String("Http server closing...")));
    }

private slots:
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
        QVERIFY(first.waitForOutput(
            QStringLiteral("Command line from another copy: %1").arg(QLatin1String(VEXO_BINARY))));
        // It has a platform to show a window on, but only hands over: nothing about the
        // desktop session, nothing at all, reaches the terminal.
        QCOMPARE(second.output(), QString());

        // A command for the directories is carried out by the running copy.
        ProgramRunner third(home.path(), QStringLiteral("third"));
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
        QVERIFY(!QFileInfo::exists(elsewhere.file("metadata")));
    }

    // The application directory holds the token, the engine's state and the log: when the
    // program makes it, it and the log are the user's alone, whatever the user's mask. Modes
    // are read with stat, so that this holds when the tests run as root too.
    void freshApplicationDirIsTheUsersAlone_data()
    {
        QTest::addColumn<bool>("homeOption");
        QTest::newRow("--home, with parents to make") << true;
        QTest::newRow("VEXO_HOME") << false;
    }
    void freshApplicationDirIsTheUsersAlone()
    {
        QFETCH(bool, homeOption);
        QTemporaryDir base;
        ProgramRunner program(base.path());
        const QString appDir = base.filePath(QStringLiteral("new/app"));
        QStringList arguments{QStringLiteral("--headless")};
        if (homeOption)
            arguments << QStringLiteral("--home") << appDir;
        else
            program.setEnvironment(QStringLiteral("VEXO_HOME"), appDir);
        QVERIFY(!QFileInfo::exists(appDir));
        program.start(arguments);
        QVERIFY2(program.waitForOutput(QStringLiteral("Ready for commands")),
                 qPrintable(program.output()));
        QCOMPARE(vexo::test::fileMode(appDir), 0700);
        QCOMPARE(vexo::test::fileMode(appDir + QLatin1String("/vexo-source-server.log")), 0600);
        program.signal(SIGTERM);
        QVERIFY(program.waitForFinished());
    }

    // A copy that hands its command line over starts on Qt Core alone, whatever the display
    // variables say: no GUI library mapped while it waits for the answer, and nothing but
    // the answer printed. The running copy here is the test itself, holding the instance, so
    // that the waiting copy can be looked at before it is answered.
    void forwardingCopyLoadsNoGuiAndSaysNothingOfTheDesktop_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("platform");
        QTest::newRow("no display, no platform") << QString() << QString();
        QTest::newRow("dead X display") << QStringLiteral(":97") << QString();
        QTest::newRow("dead X display, xcb platform")
            << QStringLiteral(":97") << QStringLiteral("xcb");
        QTest::newRow("offscreen platform") << QString() << QStringLiteral("offscreen");
    }
    void forwardingCopyLoadsNoGuiAndSaysNothingOfTheDesktop()
    {
        QFETCH(QString, display);
        QFETCH(QString, platform);
        const Home home = newHome();
        SingleInstance running(QStringLiteral("vorlane"), home.path());
        QVERIFY(!running.isRunning());
        QSignalSpy requests(&running, &SingleInstance::requestReceived);

        ProgramRunner copy(home.path(), QStringLiteral("copy"));
        copy.withoutPlatform();
        copy.setEnvironment(QStringLiteral("DISPLAY"), display);
        copy.setEnvironment(QStringLiteral("QT_QPA_PLATFORM"), platform);
        copy.separateErrors();
        copy.start({QStringLiteral("--status")});
        QVERIFY(requests.wait(30000));
        QVERIFY(requests.first().at(0).toString().endsWith(QLatin1String("\n--status")));

        const QByteArray maps =
            vexo::test::readAll(QStringLiteral("/proc/%1/maps").arg(copy.processId()));
        QVERIFY(maps.contains("/libQt6Core.so"));
        for (const char *library :
             {"/libQt6Gui.so", "/libQt6Widgets.so", "/vexo-window.so", "/platforms/", "/libxcb"})
            QVERIFY2(!maps.contains(library), library);

        CommandAnswer answer;
        answer.say(QStringLiteral("Status of the test"));
        requests.first().at(1).value<SingleInstanceReply>().send(answer.toJson());
        QVERIFY(copy.waitForFinished());
        QCOMPARE(copy.exitCode(), 0);
        QCOMPARE(copy.output(), QStringLiteral("Status of the test\n"));
        QCOMPARE(copy.errorOutput(), QString());
    }

    // A window copy whose window module is missing or is not one says so in one line and
    // ends with a failure, before it takes anything over.
    void brokenWindowModuleIsReported_data()
    {
        QTest::addColumn<QByteArray>("module"); // empty: none at all
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << QByteArray() << QStringLiteral("is missing");
        QTest::newRow("not a library")
            << QByteArray("not a shared object\n") << QStringLiteral("cannot be loaded");
        QTest::newRow("a library without the entry point")
            << vexo::test::readAll(QStringLiteral(VEXO_FOREIGN_MODULE))
            << QStringLiteral("is not the window module");
    }
    void brokenWindowModuleIsReported()
    {
        QFETCH(QByteArray, module);
        QFETCH(QString, reason);
        const Home home = newHome();
        // A copy of the program in a tree of its own, with whatever module it is given.
        QTemporaryDir tree;
        QVERIFY(QDir(tree.path()).mkpath(QStringLiteral("bin")));
        const QString binary = tree.filePath(QStringLiteral("bin/vexo-source-server"));
        QVERIFY(QFile::copy(QLatin1String(VEXO_BINARY), binary));
        if (!module.isEmpty()) {
            const QString moduleDir =
                QDir::cleanPath(tree.filePath(QStringLiteral("bin/" VEXO_BIN_TO_MODULE_DIR)));
            QVERIFY(QDir().mkpath(moduleDir));
            QFile file(moduleDir + QLatin1String("/vexo-window.so"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(module), module.size());
        }

        ProgramRunner program(home.path());
        program.setProgram(binary);
        program.separateErrors();
        QVERIFY(program.run({}));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        const QString error = program.errorOutput();
        QVERIFY2(error.startsWith(QLatin1String("vexo-source-server: cannot show the window: ")),
                 qPrintable(error));
        QVERIFY2(error.contains(reason), qPrintable(error));
        QCOMPARE(error.count(QLatin1Char('\n')), 1);
        QVERIFY(error.endsWith(QLatin1Char('\n')));
        QVERIFY(!QFileInfo::exists(home.file("metadata")));
    }

    // A headless copy is a plain event loop that needs no display and loads no Qt platform
    // plugin; the window copy (here on the offscreen platform) loads one.
    void headlessLoadsNoPlatformPlugin_data()
    {
        QTest::addColumn<bool>("headless");
        QTest::newRow("headless, no platform given") << true;
        QTest::newRow("window, offscreen") << false;
    }
    void headlessLoadsNoPlatformPlugin()
    {
        QFETCH(bool, headless);
        const Home home = newHome();
        ProgramRunner program(home.path());
        if (headless)
            program.withoutPlatform();
        program.start(headless ? QStringList{QStringLiteral("--headless")} : QStringList{});
        QVERIFY2(program.waitForListening(home.httpPort), qPrintable(program.output()));
        const QByteArray maps =
            vexo::test::readAll(QStringLiteral("/proc/%1/maps").arg(program.processId()));
        QVERIFY(!maps.isEmpty());
        QCOMPARE(maps.contains("/platforms/"), !headless);
        // The GUI libraries come with the window module, which only the window copy loads.
        QCOMPARE(maps.contains("/vexo-window.so"), !headless);
        QCOMPARE(maps.contains("/libQt6Widgets.so"), !headless);
        QCOMPARE(maps.contains("/libQt6Gui.so"), !headless);
        program.signal(SIGTERM);
        verifyCleanShutdown(home, program);
    }
};

VEXO_TEST_MAIN(ProgramTest)
#include "ProgramTest.moc"
