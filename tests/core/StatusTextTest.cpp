#include "core/StatusText.h"

#include "TestEnvironment.h"

#include <QJsonArray>
#include <QJsonObject>

// The status summary's HTTP line names where the links point: this server's host and port,
// or a public base in front of several servers.
class StatusTextTest : public QObject
{
    Q_OBJECT
private slots:
    void linksLine_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("links");
        QTest::addColumn<QString>("line");
        QTest::newRow("this server") << "0.0.0.0" << 3200 << "192.168.1.20:3200"
                                     << "HTTP: 0.0.0.0 port 3200, links http://192.168.1.20:3200/";
        QTest::newRow("public base") << "0.0.0.0" << 3200 << "https://films.example.com"
                                     << "HTTP: 0.0.0.0 port 3200, links https://films.example.com/";
        QTest::newRow("public base with a path")
            << "0.0.0.0" << 3200 << "http://lb.example:8080/vexo"
            << "HTTP: 0.0.0.0 port 3200, links http://lb.example:8080/vexo/";
        // A stopped server is bound to nothing.
        QTest::newRow("stopped") << "" << 0 << "192.168.1.20:3200"
                                 << "HTTP: port 0 (stopped), links http://192.168.1.20:3200/";
    }
    void linksLine()
    {
        QFETCH(QString, address);
        QFETCH(int, port);
        QFETCH(QString, links);
        QFETCH(QString, line);
        const QJsonObject status{
            {QStringLiteral("http"), QJsonObject{{QStringLiteral("address"), address},
                                                 {QStringLiteral("port"), port},
                                                 {QStringLiteral("running"), port != 0},
                                                 {QStringLiteral("links"), links}}}};
        const QString text = StatusText::summary(status);
        QVERIFY2(text.contains(line + QLatin1Char('\n')), qPrintable(text));
    }

    // Each directory's line says how it follows its disk, what is waiting and when it was
    // last compared with it.
    void directoryLine_data()
    {
        QTest::addColumn<QString>("watch");
        QTest::addColumn<int>("waiting");
        QTest::addColumn<QJsonValue>("compared");
        QTest::addColumn<QString>("line");
        const QString counts = QStringLiteral("  /films: 3 published, 1 to publish, 0 failed; ");
        QTest::newRow("watching")
            << "watching" << 0 << QJsonValue(QStringLiteral("2027-01-03T17:00:00"))
            << counts + "watching, 0 changes waiting, last compared 2027-01-03T17:00:00";
        QTest::newRow("polling")
            << "polling every 60 s" << 4 << QJsonValue(QStringLiteral("2027-01-03T17:00:00"))
            << counts + "polling every 60 s, 4 changes waiting, last compared 2027-01-03T17:00:00";
        QTest::newRow("unavailable, never compared")
            << "unavailable" << 0 << QJsonValue(QJsonValue::Null)
            << counts + "unavailable, 0 changes waiting, not compared yet";
        QTest::newRow("off") << "off" << 0 << QJsonValue(QJsonValue::Null)
                             << counts + "off, 0 changes waiting, not compared yet";
    }
    void directoryLine()
    {
        QFETCH(QString, watch);
        QFETCH(int, waiting);
        QFETCH(QJsonValue, compared);
        QFETCH(QString, line);
        const QJsonObject dir{{QStringLiteral("path"), QStringLiteral("/films")},
                              {QStringLiteral("published"), 3},
                              {QStringLiteral("toPublish"), 1},
                              {QStringLiteral("failed"), 0},
                              {QStringLiteral("watch"), watch},
                              {QStringLiteral("changesWaiting"), waiting},
                              {QStringLiteral("lastCompared"), compared}};
        const QJsonObject status{{QStringLiteral("directories"), QJsonArray{dir}}};
        const QString text = StatusText::summary(status);
        QVERIFY2(text.contains(line + QLatin1Char('\n')), qPrintable(text));
    }
};

VEXO_TEST_MAIN(StatusTextTest)
#include "StatusTextTest.moc"
