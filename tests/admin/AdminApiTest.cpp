#include "admin/AdminApi.h"

#include "common/AppPaths.h"
#include "core/SourceServer.h"

#include "AppTestSupport.h"
#include "TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <vector>

// Answers that need the session's thread come from the event loop once it has answered: the
// thread that runs the services and the window is never held up while the session works
// through tens of thousands of torrents.
class AdminApiTest : public QObject
{
    Q_OBJECT
private slots:
    void passAnswersComeFromTheEventLoop_data();
    void passAnswersComeFromTheEventLoop();
};

void AdminApiTest::passAnswersComeFromTheEventLoop_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("questions");

    QTest::newRow("peers") << "/api/peers"
                           << "peers" << 1;
    // The first starts a pass; the others, asked while it is under way, wait for the next
    // one, and each gets its own page.
    QTest::newRow("peers, asked during a pass") << "/api/peers"
                                                << "peers" << 3;
    QTest::newRow("status") << "/api/status"
                            << "version" << 2;
    // A page of transfers: its torrents are asked for one by one, off this thread.
    QTest::newRow("transfers") << "/api/transfers"
                               << "transfers" << 2;
}

void AdminApiTest::passAnswersComeFromTheEventLoop()
{
    QFETCH(QString, path);
    QFETCH(QString, key);
    QFETCH(int, questions);

    vexo::test::writeConfig(applicationDir(), vexo::test::freeTcpPort(), vexo::test::freeTcpPort());
    SourceServer server;
    AdminApi api(server);
    std::vector<AdminReply> answers(static_cast<size_t>(questions));
    std::vector<bool> answered(static_cast<size_t>(questions), false);
    for (int i = 0; i < questions; ++i) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("offset"), QString::number(i * 10));
        api.handle("GET", path, query, {}, [&answers, &answered, i](const AdminReply &reply) {
            answers[size_t(i)] = reply;
            answered[size_t(i)] = true;
        });
        QVERIFY2(!answered[size_t(i)], "answered before the pass over the session");
    }
    QTRY_VERIFY_WITH_TIMEOUT(std::count(answered.begin(), answered.end(), true) == questions,
                             30000);

    for (int i = 0; i < questions; ++i) {
        const AdminReply &reply = answers[size_t(i)];
        QCOMPARE(reply.status, 200);
        const QJsonObject body = QJsonDocument::fromJson(reply.body).object();
        QVERIFY2(body.contains(key), reply.body.constData());
        if (key != QLatin1String("version")) {
            QVERIFY(body.value(key).isArray());
            QCOMPARE(body.value(QStringLiteral("offset")).toInt(), i * 10);
            QCOMPARE(body.value(QStringLiteral("total")).toInt(), 0);
        }
    }
}

VEXO_TEST_MAIN(AdminApiTest)
#include "AdminApiTest.moc"
