#include "core/SourceServer.h"

#include "common/AppPaths.h"
#include "http/TcpServerThread.h"
#include "publish/Publisher.h"
#include "publish/ShareLinks.h"
#include "settings/ApplicationSettings.h"

#include "AppTestSupport.h"
#include "TestEnvironment.h"

#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr qint64 movieSize = 24 * 1024 * 1024;

// Takes one whole answer through a small receive window at about 12 MB/s, on a thread of
// its own, so that the answer stays under way for a while.
class SlowPlayer
{
public:
    SlowPlayer(quint16 port, const QByteArray &path)
        : worker([this, port, path] { run(port, path); })
    {
    }
    ~SlowPlayer() { worker.join(); }

    qint64 received() const { return count.load(); }
    // Waits for the end of the answer, then gives its body.
    QByteArray body()
    {
        worker.join();
        worker = std::thread([] {});
        const qsizetype end = response.indexOf("\r\n\r\n");
        return end < 0 ? QByteArray() : response.mid(end + 4);
    }

private:
    void run(quint16 port, const QByteArray &path)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int window = 64 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        const timeval timeout{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            const QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
            char chunk[64 * 1024];
            ssize_t got = 0;
            while ((got = ::recv(fd, chunk, sizeof chunk, 0)) > 0) {
                response.append(chunk, got);
                count += got;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        ::close(fd);
    }

    QByteArray response;
    std::atomic<qint64> count{0};
    std::thread worker;
};

bool waitUntil(const std::function<bool()> &condition, std::chrono::seconds limit)
{
    // Without turning the event loop: the service core must not move on meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

// The service core's health check follows its life: failing while the published
// directories load, passing once they are served, failing again from the moment the
// shutdown begins; the answers under way then get their time before the HTTP server stops.
// Link settings it cannot use are named in the log at start.
class SourceServerHealthTest : public QObject
{
    Q_OBJECT
private slots:
    void healthFollowsTheCatalogueAndTheShutdown();
    void unusableLinkSettingsAreLoggedAtStart();

private:
    static void configure(const QList<QPair<QString, QVariant>> &values);
    QTemporaryDir media;
    quint16 httpPort = vexo::test::freeTcpPort();
};

void SourceServerHealthTest::configure(const QList<QPair<QString, QVariant>> &values)
{
    vexo::test::writeConfig(applicationDir(), vexo::test::freeTcpPort(), vexo::test::freeTcpPort());
    QSettings config(applicationDir() + QLatin1String("/config.ini"), QSettings::IniFormat);
    for (const auto &[key, value] : values)
        config.setValue(key, value);
    config.sync();
}

void SourceServerHealthTest::healthFollowsTheCatalogueAndTheShutdown()
{
    configure({{QStringLiteral("httpport"), httpPort}, {QStringLiteral("httpDrainSeconds"), 20}});
    const QString dir = media.filePath(QStringLiteral("films"));
    QVERIFY(vexo::test::writeRandomFile(dir + QLatin1String("/long.avi"), movieSize, 5));
    auto server = std::make_unique<SourceServer>();
    server->start();
    QVERIFY(waitUntil([&] { return server->httpServer().isRunning(); }, std::chrono::seconds(10)));
    // The load waits for the event loop, which has not turned yet.
    QCOMPARE(vexo::test::httpGet(httpPort, "/healthz").statusLine,
             QByteArray("HTTP/1.1 503 Service Unavailable"));

    QSignalSpy loaded(&server->publisher(), &Publisher::loaded);
    QVERIFY(loaded.wait(60000));
    const vexo::test::HttpAnswer healthy = vexo::test::httpGet(httpPort, "/healthz");
    QCOMPARE(healthy.statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(healthy.body, QByteArray("ok\n"));

    QSignalSpy published(&server->publisher(), &Publisher::torrentPubliced);
    server->publisher().publicDir(dir);
    QVERIFY(published.wait(60000));
    const QByteArray path = "/" + published.first().at(0).toString().toLatin1() + "/long.avi";

    SlowPlayer player(httpPort, path);
    QVERIFY(waitUntil([&] { return player.received() > 0; }, std::chrono::seconds(10)));
    server->beginShutdown();
    QCOMPARE(vexo::test::httpGet(httpPort, "/healthz").statusLine,
             QByteArray("HTTP/1.1 503 Service Unavailable"));
    QCOMPARE(vexo::test::httpGet(httpPort, path).statusLine,
             QByteArray("HTTP/1.1 503 Service Unavailable"));
    // Stopping waits for the answer under way, which then arrives whole.
    server.reset();
    QCOMPARE(player.body().size(), movieSize);
}

void SourceServerHealthTest::unusableLinkSettingsAreLoggedAtStart()
{
    configure({{QStringLiteral("linkBase"), QStringLiteral("ftp://films.example.com")},
               {QStringLiteral("webSeeds"), QStringList{"self", "https://cdn.example/?x=1"}},
               {QStringLiteral("httpCorsOrigins"), QStringLiteral("not an origin")}});
    SourceServer server;
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^linkBase ftp://films.example.com is not used: it "
                                            "must start with http:// or https:// - links point "
                                            "at http://127.0.0.1:\\d+$"));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^webSeeds: left out https://cdn.example/\\?x=1 - it "
                                            "must not carry a query"));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("httpCorsOrigins: left out \"not an origin\""));
    server.start();
    QCOMPARE(webSeedBases(server.settings()),
             QStringList{QStringLiteral("http://127.0.0.1:%1").arg(server.settings().httpPort())});
}

VEXO_TEST_MAIN(SourceServerHealthTest)
#include "SourceServerHealthTest.moc"
