#include "AppTestSupport.h"
#include "InstalledFiles.h"
#include "ProgramRunner.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>

#include <csignal>

using vexo::test::ProgramRunner;

// A `cmake --install` of the build, staged below a directory as a packager does: every file
// in its place, a menu entry and a user service that start the installed binary, and that
// binary running headless from the tree, its shipped files found beside it.
class InstalledTreeTest : public QObject
{
    Q_OBJECT

private:
    static QString staged(const QString &path) { return QStringLiteral(VEXO_STAGE_DIR) + path; }

    static QString stagedBinary() { return staged(vexo::test::kInstalledBinary); }

    static bool writeFile(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(content) == content.size();
    }

    // Runs the staged binary headless until its HTTP server listens, then ends it with
    // SIGTERM: it must shut down in order and exit with 0.
    static void runHeadlessAndTerminate(ProgramRunner &program)
    {
        program.setProgram(stagedBinary());
        program.start({QStringLiteral("--headless")});
        QVERIFY2(program.waitForOutput(QStringLiteral("Http server listening on")),
                 qPrintable(program.output()));
        program.signal(SIGTERM);
        QVERIFY2(program.waitForFinished(), qPrintable(program.output()));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(program.output().contains(QLatin1String("Http server closing...")),
                 qPrintable(program.output()));
    }

    // The installed catalogues were loaded from the tree, not from the application directory.
    static void verifyShippedTranslations(const ProgramRunner &program)
    {
        const QString output = program.output();
        for (const char *name : {"vorlane_zh_CN.qm", "qt_zh_CN.qm"}) {
#ifndef VEXO_SHIPS_QT_CATALOGUE
            if (qstrcmp(name, "qt_zh_CN.qm") == 0)
                continue;
#endif
            const QString line = QStringLiteral("Translation: \"%1/%2\"")
                                     .arg(staged(QStringLiteral("/usr/share/vexo-source-server")),
                                          QLatin1String(name));
            QVERIFY2(output.contains(line), qPrintable(output));
        }
    }

private slots:
    void everyFileIsInPlace()
    {
        QCOMPARE(vexo::test::filesBelow(QStringLiteral(VEXO_STAGE_DIR)),
                 vexo::test::expectedInstalledFiles());
        QVERIFY(QFileInfo(stagedBinary()).isExecutable());
    }

    void iconsHaveTheirThemeSizes()
    {
        for (int size : vexo::test::installedIconSizes()) {
            const QImage icon(
                staged(QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/vexo-source-server.png")
                           .arg(size)));
            QCOMPARE(icon.size(), QSize(size, size));
            QVERIFY(icon.hasAlphaChannel());
        }
    }

    void menuEntryStartsTheInstalledBinary()
    {
        const QString path =
            staged(QStringLiteral("/usr/share/applications/vexo-source-server.desktop"));
        const auto entry = vexo::test::readKeyFileGroup(path, QStringLiteral("Desktop Entry"));
        QCOMPARE(entry.value(QStringLiteral("Type")), QStringLiteral("Application"));
        QCOMPARE(entry.value(QStringLiteral("Name")), QStringLiteral("VEXO Source Server"));
        QCOMPARE(entry.value(QStringLiteral("Exec")), vexo::test::kInstalledBinary);
        QCOMPARE(entry.value(QStringLiteral("Icon")), QStringLiteral("vexo-source-server"));
        QVERIFY(entry.value(QStringLiteral("Categories"))
                    .split(QLatin1Char(';'))
                    .contains(QStringLiteral("Network")));

        const QString validator =
            QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        if (validator.isEmpty())
            QSKIP("desktop-file-validate is not installed (desktop-file-utils)");
        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(validator, {path});
        QVERIFY(validate.waitForFinished(30000));
        const QByteArray complaints = validate.readAll();
        QVERIFY2(validate.exitCode() == 0 && complaints.isEmpty(), complaints.constData());
    }

    void userServiceRunsTheInstalledBinaryHeadless()
    {
        const QString path =
            staged(QStringLiteral("/usr/lib/systemd/user/vexo-source-server.service"));
        const auto service = vexo::test::readKeyFileGroup(path, QStringLiteral("Service"));
        QCOMPARE(service.value(QStringLiteral("ExecStart")),
                 vexo::test::kInstalledBinary + QLatin1String(" --headless"));
        QCOMPARE(service.value(QStringLiteral("KillSignal")), QStringLiteral("SIGTERM"));
        // A user service gets 1,024 descriptors unless it asks: far too few for a server.
        QVERIFY(service.value(QStringLiteral("LimitNOFILE")).toInt() >= 65536);
        const auto install = vexo::test::readKeyFileGroup(path, QStringLiteral("Install"));
        QCOMPARE(install.value(QStringLiteral("WantedBy")), QStringLiteral("default.target"));
    }

    // Given an application directory (as a test or an operator's VEXO_HOME does), the
    // installed binary runs from it and writes nothing into the installation.
    void startsHeadlessWithAGivenApplicationDir()
    {
        QTemporaryDir home;
        vexo::test::writeConfig(home.path(), vexo::test::freeTcpPort(), vexo::test::freeTcpPort());
        ProgramRunner program(home.path());
        runHeadlessAndTerminate(program);
        verifyShippedTranslations(program);
        QVERIFY(QFileInfo::exists(home.filePath(QStringLiteral("metadata/.ses_state"))));
        QCOMPARE(vexo::test::filesBelow(QStringLiteral(VEXO_STAGE_DIR)),
                 vexo::test::expectedInstalledFiles());
    }

    // Without one, an installed copy keeps its files in the user's data directory, even
    // where it could write beside its binary (as root can in /usr/bin, and a test can in the
    // staged tree); the first run there starts from the shipped settings.
    void withoutAnApplicationDirItUsesTheUserDataDirectory()
    {
        // The shipped settings get ports of this test's own for the run, so that it never
        // competes for the default ones.
        const QString shipped =
            staged(QStringLiteral("/usr/share/vexo-source-server/config.ini.default"));
        const QByteArray original = vexo::test::readAll(shipped);
        QVERIFY(original.contains("MovieExts="));
        const auto restore = qScopeGuard([&] { writeFile(shipped, original); });
        const quint16 httpPort = vexo::test::freeTcpPort();
        QVERIFY(writeFile(shipped, original + QStringLiteral("httpport=%1\nport=%2\n")
                                                  .arg(httpPort)
                                                  .arg(vexo::test::freeTcpPort())
                                                  .toLatin1()));

        QTemporaryDir home;
        ProgramRunner program(home.path());
        program.useDefaultApplicationDir();
        runHeadlessAndTerminate(program);
        const QString dataDir =
            program.userHome() + QLatin1String("/.local/share/vexo-source-server");
        QVERIFY2(
            program.output().contains(QStringLiteral("Running headless in \"%1\"").arg(dataDir)),
            qPrintable(program.output()));
        verifyShippedTranslations(program);
        QVERIFY(QFileInfo::exists(dataDir + QLatin1String("/metadata/.ses_state")));
        QSettings config(dataDir + QLatin1String("/config.ini"), QSettings::IniFormat);
        QVERIFY(config.value(QStringLiteral("MovieExts"))
                    .toStringList()
                    .contains(QStringLiteral("mkv")));
        QCOMPARE(config.value(QStringLiteral("httpport")).toUInt(), uint(httpPort));
        QCOMPARE(vexo::test::filesBelow(QStringLiteral(VEXO_STAGE_DIR)),
                 vexo::test::expectedInstalledFiles());
    }
};

VEXO_TEST_MAIN(InstalledTreeTest)
#include "InstalledTreeTest.moc"
