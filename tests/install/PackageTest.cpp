/*
 * Checks a built .deb from the outside, through dpkg-deb and the files it unpacks. initTestCase
 * must succeed first: it finds the package and extracts it into a temporary directory, and the
 * other tests share both. Some query the control fields of the archive, others read or run what
 * was extracted, comparing it with the expected list and the staged installation.
 */
#include "InstalledFiles.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

// The Debian package made by cpack: its control data names what the program needs at run
// time, and it holds the same files as an installation with the prefix /usr, the menu entry
// and the service naming the binary by its final path.
class PackageTest : public QObject
{
    Q_OBJECT

private:
    // Path of the package under test, set once by initTestCase.
    QString deb;
    // Holds the extracted tree and is removed with the test object.
    QTemporaryDir unpacked;

    // Standard output of a command that must succeed.
    static QByteArray runChecked(const QString &program, const QStringList &arguments)
    {
        // A program that cannot start, runs longer than 60 seconds, crashes or exits with another
        // code than 0 yields an empty array and a warning with its error output. Callers notice
        // the failure because they compare against text that is not empty.
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
            qWarning() << program << arguments << process.readAllStandardError();
            return {};
        }
        return process.readAllStandardOutput();
    }

    // Asked for a single field, dpkg-deb prints just its value; trimming drops the final newline.
    QString controlField(const QString &name) const
    {
        return QString::fromUtf8(
                   runChecked(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, name}))
            .trimmed();
    }

    // The package names of a Depends field: alternatives and version constraints dropped.
    static QStringList packageNames(const QString &field)
    {
        QStringList names;
        // "libc6 (>= 2.34), a | b" splits into three parts, and cutting each at its parenthesis
        // leaves "libc6", "a" and "b".
        const QStringList alternatives = field.split(QRegularExpression(QStringLiteral("[,|]")));
        for (const QString &alternative : alternatives)
            names.append(alternative.section(QLatin1Char('('), 0, 0).trimmed());
        return names;
    }

private slots:
    void initTestCase()
    {
        const QStringList debs = QDir(QStringLiteral(VEXO_PACKAGE_DIR))
                                     .entryList({QStringLiteral("*.deb")}, QDir::Files);
        // Exactly one package may be there, so that a leftover from another build is not tested by
        // mistake. A failure returns here, before constFirst could meet an empty list, and Qt Test
        // then skips the other tests.
        QCOMPARE(debs.size(), 1);
        // entryList returns bare file names, so the directory is put in front again.
        deb = QStringLiteral(VEXO_PACKAGE_DIR "/") + debs.constFirst();
        QVERIFY(unpacked.isValid());
        runChecked(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, unpacked.path()});
    }

    void identity()
    {
        QCOMPARE(controlField(QStringLiteral("Package")), QStringLiteral("vexo-source-server"));
        QCOMPARE(controlField(QStringLiteral("Version")), QStringLiteral(VEXO_PACKAGE_VERSION));
        // The package is expected to be built for the machine that runs the test.
        const QString arch = QString::fromUtf8(runChecked(QStringLiteral("dpkg"),
                                                          {QStringLiteral("--print-architecture")}))
                                 .trimmed();
        QCOMPARE(controlField(QStringLiteral("Architecture")), arch);
    }

    // Qt Test runs dependsOnWhatTheProgramUses once for each row, so every missing dependency is
    // reported under its own name.
    void dependsOnWhatTheProgramUses_data()
    {
        QTest::addColumn<QString>("package");
        const char *packages[] = {
            "libc6",          "libstdc++6",     "libqt6core6",    "libqt6gui6",
            "libqt6widgets6", "libqt6network6", "libqt6xml6",     "libtorrent-rasterbar2.0",
            "libgeoip1",      "libminizip1",    "geoip-database", "famfamfam-flag-png",
        };
        for (const char *package : packages)
            QTest::newRow(package) << QString::fromLatin1(package);
    }
    void dependsOnWhatTheProgramUses()
    {
        QFETCH(QString, package);
        const QString depends = controlField(QStringLiteral("Depends"));
        // Whole names are compared, so "libqt6core6" is not satisfied by a longer name containing
        // it. A package listed only as an alternative counts as well.
        QVERIFY2(packageNames(depends).contains(package), qPrintable(depends));
    }

    void holdsTheInstalledFiles()
    {
        // The first comparison checks against the fixed list, the second against the staged
        // installation, which must exist before this test runs.
        QCOMPARE(vexo::test::filesBelow(unpacked.path()), vexo::test::expectedInstalledFiles());
        QCOMPARE(vexo::test::filesBelow(unpacked.path()),
                 vexo::test::filesBelow(QStringLiteral(VEXO_STAGE_DIR)));
    }

    // The build's staging directory must not leak into what names the binary.
    void launchersNameTheFinalPath()
    {
        const QString unpackedRoot = unpacked.path();
        const auto entry = vexo::test::readKeyFileGroup(
            unpackedRoot + QLatin1String("/usr/share/applications/vexo-source-server.desktop"),
            QStringLiteral("Desktop Entry"));
        QCOMPARE(entry.value(QStringLiteral("Exec")), vexo::test::kInstalledBinary);
        const auto service = vexo::test::readKeyFileGroup(
            unpackedRoot + QLatin1String("/usr/lib/systemd/user/vexo-source-server.service"),
            QStringLiteral("Service"));
        QCOMPARE(service.value(QStringLiteral("ExecStart")),
                 vexo::test::kInstalledBinary + QLatin1String(" --headless"));
    }

    // The packaged (stripped) binary loads and answers.
    void packagedBinaryRuns()
    {
        // Runs from the temporary directory without being installed, so the libraries it links to
        // must already be on the machine.
        const QByteArray version = runChecked(unpacked.path() + vexo::test::kInstalledBinary,
                                              {QStringLiteral("--version")});
        // The version may be surrounded by other text.
        QVERIFY2(version.contains(VEXO_PACKAGE_VERSION), version.constData());
    }
};

VEXO_TEST_MAIN(PackageTest)
#include "PackageTest.moc"
