#include "common/AppPaths.h"
#include "core/ServerStatus.h"
#include "core/SourceServer.h"
#include "http/TcpServerThread.h"
#include "publish/Publisher.h"
#include "torrent/TorrentManager.h"

#include "AppTestSupport.h"
#include "TestEnvironment.h"

#include <QProcess>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

namespace {

using Call = std::function<void(SourceServer &)>;

// Calls of the services, by name; the child process makes the one its environment names.
const std::map<QString, Call> &calls()
{
    static const std::map<QString, Call> table{
        {QStringLiteral("core: HTTP start"), [](SourceServer &s) { s.startHttpService(); }},
        {QStringLiteral("engine: listen port"), [](SourceServer &s) { s.engine().listenPort(); }},
        {QStringLiteral("engine: registered torrents"),
         [](SourceServer &s) { s.engine().torrentHashes(); }},
        {QStringLiteral("HTTP server: loop count"),
         [](SourceServer &s) { s.httpServer().setLoopCount(2); }},
        {QStringLiteral("publisher: publish"),
         [](SourceServer &s) { s.publisher().publicDir(QStringLiteral("/nowhere")); }},
        {QStringLiteral("status: file list"), [](SourceServer &s) { s.status().fileList({}); }},
        {QStringLiteral("HTTP server: is it running"),
         [](SourceServer &s) { s.httpServer().isRunning(); }},
        {QStringLiteral("engine: port mapping"),
         [](SourceServer &s) { s.engine().addPortMapping(8080); }},
    };
    return table;
}

const char *const kCallVariable = "VEXO_TEST_CALL_OFF_THREAD";

} // namespace

// The services check that their calls come from the services' thread: a call from any other
// thread stops the process at once, in the builds that keep the assertions (the ci and
// sanitizer builds), instead of racing the services' own calls. Each call is made in a
// child process (this test program again), from a thread of its own.
class ServiceThreadTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        const QString name = qEnvironmentVariable(kCallVariable);
        if (name.isEmpty())
            return;
        // The child: Qt's own handler prints the assertion and aborts, without the test
        // framework reporting (or tracing) the end.
        qInstallMessageHandler(nullptr);
        std::signal(SIGABRT, SIG_DFL);
        vexo::test::writeConfig(applicationDir(), vexo::test::freeTcpPort(),
                                vexo::test::freeTcpPort());
        int result = 2;
        {
            SourceServer server;
            const auto found = calls().find(name);
            if (found != calls().end()) {
                std::thread other([&] { found->second(server); });
                other.join();
                result = 0;
            }
        }
        std::_Exit(result);
    }

    void callsOffTheServicesThreadStop_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("stops");
        for (const auto &[name, call] : calls()) {
            // What a service says any thread may call goes on.
            const bool safe = name == QLatin1String("HTTP server: is it running") ||
                              name == QLatin1String("engine: port mapping");
            QTest::newRow(qPrintable(name)) << name << !safe;
        }
    }
    void callsOffTheServicesThreadStop()
    {
        QFETCH(QString, call);
        QFETCH(bool, stops);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(kCallVariable), call);
        // Only the assertion's message, not the services' log.
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.info=false"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The child makes its call before the first test function.
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(120000));
        if (stops) {
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        } else {
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
        }
    }
};

VEXO_TEST_MAIN(ServiceThreadTest)
#include "ServiceThreadTest.moc"
