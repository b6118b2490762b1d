#include "core/CommandLine.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>

class CommandLineTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir work;

private slots:
    void initTestCase()
    {
        QVERIFY(QDir(work.path()).mkpath(QStringLiteral("films/drama")));
        QVERIFY(QFile::link(work.path() + QLatin1String("/films"),
                            work.path() + QLatin1String("/shortcut")));
        QVERIFY(QDir::setCurrent(work.path()));
    }

    void parses_data()
    {
        const QString films = QDir::cleanPath(work.path() + QLatin1String("/films"));
        const QString drama = films + QLatin1String("/drama");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("result");
        // What the running copy receives: the program, then the directory actions.
        QTest::addColumn<QStringList>("forwarded");
        QTest::addColumn<bool>("headless");
        QTest::addColumn<QString>("home");

        const QString exe = QStringLiteral("/opt/vexo/vexo-source-server");
        QTest::newRow("nothing") << QStringList{exe} << int(CommandLine::Run) << QStringList{exe}
                                 << false << QString();
        QTest::newRow("historic exit")
            << QStringList{exe, QStringLiteral("-exit")} << int(CommandLine::Run)
            << QStringList{exe, QStringLiteral("-exit")} << false << QString();
        QTest::newRow("double-dash exit")
            << QStringList{exe, QStringLiteral("--exit")} << int(CommandLine::Run)
            << QStringList{exe, QStringLiteral("-exit")} << false << QString();
        QTest::newRow("relative directories become absolute")
            << QStringList{exe,
                           QStringLiteral("--publish"),
                           QStringLiteral("films"),
                           QStringLiteral("--update=films/drama/"),
                           QStringLiteral("-remove"),
                           QStringLiteral("./films/../films")}
            << int(CommandLine::Run)
            << QStringList{exe,   QStringLiteral("--publish"), films, QStringLiteral("--update"),
                           drama, QStringLiteral("--remove"),  films}
            << false << QString();
        // The running copy gets the folder itself, whatever way led to it; a folder that is
        // gone keeps its cleaned path, so that it can still be named to stop publishing it.
        QTest::newRow("links resolved, a missing directory cleaned")
            << QStringList{exe, QStringLiteral("--update"), QStringLiteral("shortcut/drama/"),
                           QStringLiteral("--remove"), QStringLiteral("gone//away/./")}
            << int(CommandLine::Run)
            << QStringList{exe, QStringLiteral("--update"), drama, QStringLiteral("--remove"),
                           QDir::cleanPath(work.path() + QLatin1String("/gone/away"))}
            << false << QString();
        QTest::newRow("export all")
            << QStringList{exe, QStringLiteral("--export"), QStringLiteral("magnet")}
            << int(CommandLine::Run)
            << QStringList{exe, QStringLiteral("--export"), QStringLiteral("magnet")} << false
            << QString();
        QTest::newRow("export one, form in capitals")
            << QStringList{exe, QStringLiteral("--export"), QStringLiteral("VEXO"),
                           QStringLiteral("films")}
            << int(CommandLine::Run)
            << QStringList{exe, QStringLiteral("--export"), QStringLiteral("vexo"), films} << false
            << QString();
        QTest::newRow("home and headless stay local")
            << QStringList{exe, QStringLiteral("--headless"), QStringLiteral("--home"),
                           QStringLiteral("/srv/vexo")}
            << int(CommandLine::Run) << QStringList{exe} << true << QStringLiteral("/srv/vexo");
        QTest::newRow("status as JSON")
            << QStringList{exe, QStringLiteral("--json"), QStringLiteral("--status")}
            << int(CommandLine::Run)
            << QStringList{exe, QStringLiteral("--status"), QStringLiteral("--json")} << false
            << QString();
        QTest::newRow("list one directory")
            << QStringList{exe, QStringLiteral("--list"), QStringLiteral("films/")}
            << int(CommandLine::Run) << QStringList{exe, QStringLiteral("--list"), films} << false
            << QString();
        QTest::newRow("list all, export one")
            << QStringList{exe, QStringLiteral("--list"), QStringLiteral("--export"),
                           QStringLiteral("http")}
            << int(CommandLine::Run)
            << QStringList{exe, QStringLiteral("--export"), QStringLiteral("http"),
                           QStringLiteral("--list")}
            << false << QString();
        QTest::newRow("help") << QStringList{exe, QStringLiteral("--help")}
                              << int(CommandLine::Help) << QStringList() << false << QString();
        QTest::newRow("help-all") << QStringList{exe, QStringLiteral("--help-all")}
                                  << int(CommandLine::Help) << QStringList() << false << QString();
        QTest::newRow("version") << QStringList{exe, QStringLiteral("-v")}
                                 << int(CommandLine::Version) << QStringList() << false
                                 << QString();
        QTest::newRow("unknown option")
            << QStringList{exe, QStringLiteral("--frobnicate")} << int(CommandLine::Error)
            << QStringList() << false << QString();
        QTest::newRow("missing value")
            << QStringList{exe, QStringLiteral("--publish")} << int(CommandLine::Error)
            << QStringList() << false << QString();
        QTest::newRow("publish a missing directory")
            << QStringList{exe, QStringLiteral("--publish"), QStringLiteral("nowhere")}
            << int(CommandLine::Error) << QStringList() << false << QString();
        QTest::newRow("unknown export form")
            << QStringList{exe, QStringLiteral("--export"), QStringLiteral("ftp")}
            << int(CommandLine::Error) << QStringList() << false << QString();
        QTest::newRow("two export directories")
            << QStringList{exe, QStringLiteral("--export"), QStringLiteral("http"),
                           QStringLiteral("a"), QStringLiteral("b")}
            << int(CommandLine::Error) << QStringList() << false << QString();
        QTest::newRow("json without a question")
            << QStringList{exe, QStringLiteral("--json")} << int(CommandLine::Error)
            << QStringList() << false << QString();
        QTest::newRow("status and list as one JSON document")
            << QStringList{exe, QStringLiteral("--status"), QStringLiteral("--list"),
                           QStringLiteral("--json")}
            << int(CommandLine::Run)
            << QStringList{exe, QStringLiteral("--status"), QStringLiteral("--list"),
                           QStringLiteral("--json")}
            << false << QString();
        // What an action prints is no JSON: a script could not read the answer.
        QTest::newRow("json with an action")
            << QStringList{exe, QStringLiteral("--status"), QStringLiteral("--json"),
                           QStringLiteral("--update"), QStringLiteral("films")}
            << int(CommandLine::Error) << QStringList() << false << QString();
        QTest::newRow("json with an export")
            << QStringList{exe, QStringLiteral("--list"), QStringLiteral("--json"),
                           QStringLiteral("--export"), QStringLiteral("http")}
            << int(CommandLine::Error) << QStringList() << false << QString();
        QTest::newRow("json with the exit request")
            << QStringList{exe, QStringLiteral("--status"), QStringLiteral("--json"),
                           QStringLiteral("-exit")}
            << int(CommandLine::Error) << QStringList() << false << QString();
        QTest::newRow("two list directories")
            << QStringList{exe, QStringLiteral("--list"), QStringLiteral("a"), QStringLiteral("b")}
            << int(CommandLine::Error) << QStringList() << false << QString();
        // Which of the two would the directory be for?
        QTest::newRow("list and export with a directory")
            << QStringList{exe, QStringLiteral("--list"), QStringLiteral("--export"),
                           QStringLiteral("http"), QStringLiteral("films")}
            << int(CommandLine::Error) << QStringList() << false << QString();
        QTest::newRow("stray argument")
            << QStringList{exe, QStringLiteral("films")} << int(CommandLine::Error) << QStringList()
            << false << QString();
        // The running copy gets one argument per line: a line feed in a name would make a
        // second action of its rest.
        QTest::newRow("line feed in a path")
            << QStringList{exe, QStringLiteral("--update"),
                           QStringLiteral("films\n--remove\n/srv/films")}
            << int(CommandLine::Error) << QStringList() << false << QString();
        QTest::newRow("carriage return in an export directory")
            << QStringList{exe, QStringLiteral("--export"), QStringLiteral("http"),
                           QStringLiteral("films\r")}
            << int(CommandLine::Error) << QStringList() << false << QString();
        QTest::newRow("empty home")
            << QStringList{exe, QStringLiteral("--home=")} << int(CommandLine::Error)
            << QStringList() << false << QString();
    }
    void parses()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, result);
        QFETCH(QStringList, forwarded);
        QFETCH(bool, headless);
        QFETCH(QString, home);

        CommandLine commandLine;
        QCOMPARE(int(commandLine.parse(arguments)), result);
        if (result == CommandLine::Error) {
            QVERIFY(!commandLine.errorText().isEmpty());
            return;
        }
        if (result != CommandLine::Run)
            return;
        QCOMPARE(commandLine.forwardedArguments(), forwarded);
        QCOMPARE(commandLine.options().headless, headless);
        QCOMPARE(commandLine.options().home, home);

        // The running copy reads the forwarded text back to the same actions.
        CommandLine again;
        QCOMPARE(int(again.parse(forwarded)), int(CommandLine::Run));
        QCOMPARE(again.options().publishDirs, commandLine.options().publishDirs);
        QCOMPARE(again.options().updateDirs, commandLine.options().updateDirs);
        QCOMPARE(again.options().removeDirs, commandLine.options().removeDirs);
        QCOMPARE(again.options().exportForm, commandLine.options().exportForm);
        QCOMPARE(again.options().exportDir, commandLine.options().exportDir);
        QCOMPARE(again.options().exit, commandLine.options().exit);
        QCOMPARE(again.options().status, commandLine.options().status);
        QCOMPARE(again.options().list, commandLine.options().list);
        QCOMPARE(again.options().listDir, commandLine.options().listDir);
        QCOMPARE(again.options().json, commandLine.options().json);
    }

    void helpNamesEveryOption()
    {
        CommandLine commandLine;
        QCOMPARE(commandLine.parse({QStringLiteral("vexo"), QStringLiteral("--help")}),
                 CommandLine::Help);
        const QString help = commandLine.helpText();
        for (const char *option : {"--headless", "--home", "--publish", "--update", "--remove",
                                   "--export", "--status", "--list", "--json", "--version"})
            QVERIFY2(help.contains(QLatin1String(option)), option);
        QCOMPARE(CommandLine::versionText(), QStringLiteral("vexo-source-server 1.2.1"));
    }
};

VEXO_TEST_MAIN(CommandLineTest)
#include "CommandLineTest.moc"
