#include "app/StatusText.h"

#include "TestEnvironment.h"

#include <QJsonObject>

// The status summary's HTTP line names where the links point: this server's host and port,
// or a public base in front of several servers.
class StatusTextTest : public QObject
{
    Q_OBJECT
private slots:
    void linksLine_data()
    {
        QTest::addColumn<QString>("links");
        QTest::addColumn<QString>("line");
        QTest::newRow("this server") << "192.168.1.20:3200"
                                     << "HTTP: 0.0.0.0 port 3200, links http://192.168.1.20:3200/";
        QTest::newRow("public base") << "https://films.example.com"
                                     << "HTTP: 0.0.0.0 port 3200, links https://films.example.com/";
        QTest::newRow("public base with a path")
            << "http://lb.example:8080/vexo"
            << "HTTP: 0.0.0.0 port 3200, links http://lb.example:8080/vexo/";
    }
    void linksLine()
    {
        QFETCH(QString, links);
        QFETCH(QString, line);
        const QJsonObject status{
            {QStringLiteral("http"),
             QJsonObject{{QStringLiteral("address"), QStringLiteral("0.0.0.0")},
                         {QStringLiteral("port"), 3200},
                         {QStringLiteral("running"), true},
                         {QStringLiteral("links"), links}}}};
        const QString text = StatusText::summary(status);
        QVERIFY2(text.contains(line + QLatin1Char('\n')), qPrintable(text));
    }
};

VEXO_TEST_MAIN(StatusTextTest)
#include "StatusTextTest.moc"
