/*
 * Pins down how AppConfig turns XML into a tracker list, a version and an update URI, and back
 * again. The parse rows fix what odd or broken documents yield, writeExactly fixes the bytes
 * produced, and roundTrip checks that written text reads back as an equal object. Qt Test runs a
 * test once for each row of the function with the same name plus _data, so column names and types
 * there must match the QFETCH lines.
 */
#include "update/AppConfig.h"

#include "TestEnvironment.h"

#include <QtTest>

namespace {
const QString kMagnet = QStringLiteral(
    "magnet:?xt=urn:btih:0123456789ABCDEF0123456789ABCDEF01234567&dn=update.zip&tr=http://t/a");
}

class AppConfigTest : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void writeExactly();
    void roundTrip_data();
    void roundTrip();
};

void AppConfigTest::parse_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QStringList>("trackers");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("updateUri");
    QTest::addColumn<QString>("warning");

    QTest::newRow("empty cache") << QByteArray() << QStringList() << QString() << QString()
                                 << "xml is empty!";
    QTest::newRow("not xml") << QByteArray("tracker=http://a") << QStringList() << QString()
                             << QString() << "Invalid xml file!";
    // The tracker list was already closed when the input broke off, yet no trackers are expected:
    // an error discards what was read before it.
    QTest::newRow("unterminated") << QByteArray("<content><trackerlist>a</trackerlist>")
                                  << QStringList() << QString() << QString() << "Invalid xml file!";
    QTest::newRow("complete")
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<content>\n"
                      " <trackerlist>http://a/announce,udp://b:80</trackerlist>\n"
                      " <appupdate version=\"1.3\">magnet:?xt=urn:btih:AB&amp;dn=x</appupdate>\n"
                      "</content>\n")
        << QStringList{"http://a/announce", "udp://b:80"} << "1.3"
        << "magnet:?xt=urn:btih:AB&dn=x" << QString();
    // A present but empty element gives a list of one empty string, unlike a missing element,
    // which gives an empty list.
    QTest::newRow("empty trackerlist") << QByteArray("<content><trackerlist/></content>")
                                       << QStringList{""} << QString() << QString() << QString();
    // Empty parts survive the split, even the last: "u1,,u2," has three commas and so gives four
    // entries.
    QTest::newRow("double commas keep a tier separator")
        << QByteArray("<content><trackerlist>u1,,u2,</trackerlist></content>")
        << QStringList{"u1", "", "u2", ""} << QString() << QString() << QString();
    QTest::newRow("two appupdate elements: the later wins")
        << QByteArray("<content><appupdate version=\"1\">first</appupdate>"
                      "<appupdate version=\"2\">second</appupdate></content>")
        << QStringList() << "2"
        << "second" << QString();
    // The root's name doesn't matter, but element names are case-sensitive and count only directly
    // under the root, so both "no" and "deep" are ignored.
    QTest::newRow("unknown elements and other roots")
        << QByteArray("<config><foo>x</foo><TrackerList>no</TrackerList>"
                      "<trackerlist>u</trackerlist><bar><trackerlist>deep</trackerlist></bar>"
                      "</config>")
        << QStringList{"u"} << QString() << QString() << QString();
    // Text inside a child element isn't collected, so the URI stays empty and the tracker list
    // holds one empty string.
    QTest::newRow("no version attribute, element instead of text")
        << QByteArray("<content><appupdate><uri>magnet:</uri></appupdate>"
                      "<trackerlist><b>u</b></trackerlist></content>")
        << QStringList{""} << QString() << QString() << QString();
    QTest::newRow("cdata")
        << QByteArray("<content><appupdate version=\"3\"><![CDATA[magnet:?a&b]]></appupdate>"
                      "</content>")
        << QStringList() << "3"
        << "magnet:?a&b" << QString();
}

void AppConfigTest::parse()
{
    QFETCH(QByteArray, document);
    QFETCH(QStringList, trackers);
    QFETCH(QString, version);
    QFETCH(QString, updateUri);
    QFETCH(QString, warning);

    // The expected warning has to be registered before fromXml runs, and the test fails if it
    // never arrives. Escaping makes the text match literally. A row with an empty warning doesn't
    // check that nothing was logged.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
    const AppConfig config = AppConfig::fromXml(document);
    QCOMPARE(config.trackers, trackers);
    // QString equality treats null and empty alike, so a row's QString() matches either.
    QCOMPARE(config.version, version);
    QCOMPARE(config.updateUri, updateUri);
}

void AppConfigTest::writeExactly()
{
    AppConfig config;
    config.trackers = QStringList{"http://a/announce", "", "udp://b:80"};
    config.version = "1.3";
    config.updateUri = "magnet:?xt=urn:btih:AB&dn=x";
    // Compares the whole document, so a change in indentation, line ends or escaping fails here.
    // The empty middle tracker shows up as two commas in a row.
    QCOMPARE(config.toXml(),
             QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<content>\n"
                        " <trackerlist>http://a/announce,,udp://b:80</trackerlist>\n"
                        " <appupdate version=\"1.3\">magnet:?xt=urn:btih:AB&amp;dn=x</appupdate>\n"
                        "</content>\n"));
}

void AppConfigTest::roundTrip_data()
{
    QTest::addColumn<QStringList>("trackers");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("updateUri");

    QTest::newRow("full") << QStringList{"http://127.0.0.1:1/announce", "udp://h:2"} << "1.2.2"
                          << kMagnet;
    // A leading empty entry has to survive too: this list is written as ",u1,,u2" and must split
    // back into four.
    QTest::newRow("tiers") << QStringList{"", "u1", "", "u2"} << ""
                           << "";
    // Puts markup characters in element text and in the attribute, where quotes need care as well.
    QTest::newRow("markup characters") << QStringList{"http://h/a?x=<1>&y=\"2\""} << "v'<&>"
                                       << "magnet:?a=1&b=<2>";
    QTest::newRow("non-ascii") << QStringList{"http://例え.jp/announce"} << "版本 2" << kMagnet;
}

void AppConfigTest::roundTrip()
{
    QFETCH(QStringList, trackers);
    QFETCH(QString, version);
    QFETCH(QString, updateUri);
    AppConfig config;
    config.trackers = trackers;
    config.version = version;
    config.updateUri = updateUri;
    // Relies on AppConfig's own equality, so a field left out of that comparison would go
    // unchecked here.
    QCOMPARE(AppConfig::fromXml(config.toXml()), config);
}

VEXO_TEST_MAIN(AppConfigTest)
#include "AppConfigTest.moc"
