#include "models/Formatters.h"

#include "TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTranslator>

namespace {
constexpr qint64 KiB = Q_INT64_C(1) << 10;
constexpr qint64 MiB = Q_INT64_C(1) << 20;
constexpr qint64 GiB = Q_INT64_C(1) << 30;
constexpr qint64 TiB = Q_INT64_C(1) << 40;

// Sets the default locale for one test function and restores it afterwards.
class DefaultLocale
{
public:
    explicit DefaultLocale(const QString &name) { QLocale::setDefault(QLocale(name)); }
    ~DefaultLocale() { QLocale::setDefault(QLocale::c()); }
};

// Translates the unit texts of the context "QObject" only, so a test sees which context
// the formatters use.
class UnitTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        if (qstrcmp(context, "QObject") != 0)
            return QString();
        const QByteArray text(sourceText);
        if (text == "%1 bytes")
            return QStringLiteral("%1 octets");
        if (text == "%1 KB")
            return QStringLiteral("%1 Ko");
        if (text == "%1 MB")
            return QStringLiteral("%1 Mo");
        if (text == "%1 GB")
            return QStringLiteral("%1 Go");
        if (text == "%1 TB")
            return QStringLiteral("%1 To");
        if (text == "%1 KB/S")
            return QStringLiteral("%1 Ko/s");
        if (text == "%1 MB/S")
            return QStringLiteral("%1 Mo/s");
        return QString();
    }
    bool isEmpty() const override { return false; }
};
} // namespace

class FormattersTest : public QObject
{
    Q_OBJECT
private slots:
    void init() { QLocale::setDefault(QLocale::c()); }
    void formatSize_data();
    void formatSize();
    void formatSpeed_data();
    void formatSpeed();
    void formatPercent_data();
    void formatPercent();
    void unitTextsAreTranslatedInQObjectContext_data();
    void unitTextsAreTranslatedInQObjectContext();
    void fileExists();
};

void FormattersTest::formatSize_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");

    // Boundaries of every unit, in the C locale (no group separators).
    QTest::newRow("C 0") << "C" << Q_INT64_C(0) << "0 bytes";
    QTest::newRow("C 1") << "C" << Q_INT64_C(1) << "1 bytes";
    QTest::newRow("C 1023") << "C" << Q_INT64_C(1023) << "1023 bytes";
    QTest::newRow("C negative") << "C" << Q_INT64_C(-5) << "-5 bytes";
    QTest::newRow("C 1024") << "C" << KiB << "1 KB";
    QTest::newRow("C 2047 rounds down") << "C" << Q_INT64_C(2047) << "1 KB";
    QTest::newRow("C 2^20-1") << "C" << MiB - 1 << "1023 KB";
    QTest::newRow("C 2^20") << "C" << MiB << "1.0 MB";
    QTest::newRow("C 1.5 MiB") << "C" << MiB * 3 / 2 << "1.5 MB";
    QTest::newRow("C 10.7 MiB") << "C" << qint64(10.7 * MiB) << "10.7 MB";
    QTest::newRow("C 2^30-1 rounds up") << "C" << GiB - 1 << "1024.0 MB";
    QTest::newRow("C 2^30") << "C" << GiB << "1.00 GB";
    QTest::newRow("C 1.5 GiB") << "C" << GiB * 3 / 2 << "1.50 GB";
    QTest::newRow("C 700 GiB") << "C" << GiB * 700 << "700.00 GB";
    QTest::newRow("C 2^40-1") << "C" << TiB - 1 << "1024.00 GB";
    QTest::newRow("C 2^40") << "C" << TiB << "1.000 TB";
    QTest::newRow("C 2.25 TiB") << "C" << TiB * 9 / 4 << "2.250 TB";
    QTest::newRow("C 2^50") << "C" << (TiB << 10) << "1024.000 TB";
    QTest::newRow("C max") << "C" << std::numeric_limits<qint64>::max() << "8388608.000 TB";

    // The default locale writes the digits and separators.
    QTest::newRow("en_US 1023") << "en_US" << Q_INT64_C(1023) << "1,023 bytes";
    QTest::newRow("en_US 2^20-1") << "en_US" << MiB - 1 << "1,023 KB";
    QTest::newRow("en_US 1.5 MiB") << "en_US" << MiB * 3 / 2 << "1.5 MB";
    QTest::newRow("en_US 2^30-1") << "en_US" << GiB - 1 << "1,024.0 MB";
    QTest::newRow("en_US 1.5 GiB") << "en_US" << GiB * 3 / 2 << "1.50 GB";
    QTest::newRow("en_US 2^40") << "en_US" << TiB << "1.000 TB";
    QTest::newRow("de_DE 1023") << "de_DE" << Q_INT64_C(1023) << "1.023 bytes";
    QTest::newRow("de_DE 1.5 MiB") << "de_DE" << MiB * 3 / 2 << "1,5 MB";
    QTest::newRow("de_DE 2^30-1") << "de_DE" << GiB - 1 << "1.024,0 MB";
    QTest::newRow("de_DE 1.5 GiB") << "de_DE" << GiB * 3 / 2 << "1,50 GB";
    QTest::newRow("de_DE 2^40") << "de_DE" << TiB << "1,000 TB";
}

void FormattersTest::formatSize()
{
    QFETCH(QString, locale);
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    DefaultLocale scope(locale);
    QCOMPARE(::formatSize(bytes), text);
}

void FormattersTest::formatSpeed_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("text");

    QTest::newRow("C 0") << "C" << 0 << "0 KB/S";
    QTest::newRow("C 1023") << "C" << 1023 << "0 KB/S";
    QTest::newRow("C 1024") << "C" << 1024 << "1 KB/S";
    QTest::newRow("C 1535") << "C" << 1535 << "1 KB/S";
    QTest::newRow("C 2^20-1") << "C" << int(MiB - 1) << "1023 KB/S";
    QTest::newRow("C 2^20") << "C" << int(MiB) << "1.0 MB/S";
    QTest::newRow("C 1.5 MiB") << "C" << int(MiB * 3 / 2) << "1.5 MB/S";
    QTest::newRow("C 100 MiB") << "C" << int(MiB * 100) << "100.0 MB/S";
    QTest::newRow("C max") << "C" << std::numeric_limits<int>::max() << "2048.0 MB/S";
    QTest::newRow("C -1 toward zero") << "C" << -1 << "0 KB/S";
    QTest::newRow("C -2047 toward zero") << "C" << -2047 << "-1 KB/S";

    QTest::newRow("en_US 2^20-1") << "en_US" << int(MiB - 1) << "1,023 KB/S";
    QTest::newRow("en_US 1.5 MiB") << "en_US" << int(MiB * 3 / 2) << "1.5 MB/S";
    QTest::newRow("en_US max") << "en_US" << std::numeric_limits<int>::max() << "2,048.0 MB/S";
    QTest::newRow("de_DE 2^20-1") << "de_DE" << int(MiB - 1) << "1.023 KB/S";
    QTest::newRow("de_DE 1.5 MiB") << "de_DE" << int(MiB * 3 / 2) << "1,5 MB/S";
}

void FormattersTest::formatSpeed()
{
    QFETCH(QString, locale);
    QFETCH(int, rate);
    QFETCH(QString, text);
    DefaultLocale scope(locale);
    QCOMPARE(::formatSpeed(rate), text);
}

void FormattersTest::formatPercent_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("text");

    QTest::newRow("total 0") << "C" << Q_INT64_C(0) << Q_INT64_C(0) << "100";
    QTest::newRow("total 99, nothing done") << "C" << Q_INT64_C(0) << Q_INT64_C(99) << "100";
    QTest::newRow("total 99, 5 done") << "C" << Q_INT64_C(5) << Q_INT64_C(99) << "100";
    QTest::newRow("total 99, 1000 done") << "C" << Q_INT64_C(1000) << Q_INT64_C(99) << "100";
    QTest::newRow("total 100") << "C" << Q_INT64_C(37) << Q_INT64_C(100) << "37.0";
    QTest::newRow("100 of 200") << "C" << Q_INT64_C(100) << Q_INT64_C(200) << "50.0";
    QTest::newRow("50 of 200") << "C" << Q_INT64_C(50) << Q_INT64_C(200) << "25.0";
    QTest::newRow("0 of 1000") << "C" << Q_INT64_C(0) << Q_INT64_C(1000) << "0.0";
    QTest::newRow("1000 of 1000") << "C" << Q_INT64_C(1000) << Q_INT64_C(1000) << "100.0";
    QTest::newRow("1 of 300") << "C" << Q_INT64_C(1) << Q_INT64_C(300) << "0.3";
    QTest::newRow("2 of 300") << "C" << Q_INT64_C(2) << Q_INT64_C(300) << "0.7";
    QTest::newRow("199 of 199 uses the real total")
        << "C" << Q_INT64_C(199) << Q_INT64_C(199) << "100.0";
    QTest::newRow("more than total") << "C" << Q_INT64_C(150) << Q_INT64_C(100) << "150.0";
    // total / 100 is taken unsigned: a negative total is not "nothing to do".
    QTest::newRow("negative total") << "C" << Q_INT64_C(5) << Q_INT64_C(-200) << "-2.5";
    QTest::newRow("large") << "C" << TiB << TiB * 2 << "50.0";
    QTest::newRow("large, not grouped") << "C" << TiB * 20 << TiB << "2000.0";
    // Not localised: always a '.' and no group separator.
    QTest::newRow("de_DE 1 of 300") << "de_DE" << Q_INT64_C(1) << Q_INT64_C(300) << "0.3";
    QTest::newRow("en_US large") << "en_US" << TiB * 20 << TiB << "2000.0";
}

void FormattersTest::formatPercent()
{
    QFETCH(QString, locale);
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(QString, text);
    DefaultLocale scope(locale);
    QCOMPARE(::formatPercent(done, total), text);
}

void FormattersTest::unitTextsAreTranslatedInQObjectContext_data()
{
    QTest::addColumn<bool>("speed");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("bytes") << false << Q_INT64_C(12) << "12 octets";
    QTest::newRow("KB") << false << 2 * KiB << "2 Ko";
    QTest::newRow("MB") << false << MiB * 3 / 2 << "1.5 Mo";
    QTest::newRow("GB") << false << GiB * 3 / 2 << "1.50 Go";
    QTest::newRow("TB") << false << TiB << "1.000 To";
    QTest::newRow("KB/S") << true << 3 * KiB << "3 Ko/s";
    QTest::newRow("MB/S") << true << 2 * MiB << "2.0 Mo/s";
}

void FormattersTest::unitTextsAreTranslatedInQObjectContext()
{
    QFETCH(bool, speed);
    QFETCH(qint64, value);
    QFETCH(QString, expected);
    UnitTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    const QString actual = speed ? ::formatSpeed(int(value)) : ::formatSize(value);
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(actual, expected);
}

void FormattersTest::fileExists()
{
    vexo::test::TestEnvironment env;
    const QString dir = env.appDir();
    const QString file = dir + "/movie.mkv";
    QVERIFY(!::fileExists(file));
    QVERIFY(vexo::test::writeRandomFile(file, 16));
    QVERIFY(::fileExists(file));
    QVERIFY(::fileExists(dir));
    QVERIFY(QDir(dir).mkdir("sub"));
    QVERIFY(::fileExists(dir + "/sub"));
    QVERIFY(!::fileExists(dir + "/missing/movie.mkv"));
    QVERIFY(!::fileExists(QString()));
}

VEXO_TEST_MAIN(FormattersTest)
#include "FormattersTest.moc"
