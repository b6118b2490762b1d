#include "app/ServerStatus.h"
#include "app/SourceServer.h"
#include "common/AppPaths.h"
#include "http/TcpServerThread.h"
#include "publish/Publisher.h"
#include "torrent/TorrentManager.h"

#include "AppTestSupport.h"
#include "TestEnvironment.h"

#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using ServiceCall = std::function<void(SourceServer &)>;
Q_DECLARE_METATYPE(ServiceCall)

// The services check that their calls come from the services' thread: a call from any other
// thread stops the process at once, in the builds that keep the assertions (the ci and
// sanitizer builds), instead of racing the services' own calls. Each call is made in a
// child process, from a thread of its own.
class ServiceThreadTest : public QObject
{
    Q_OBJECT
private:
    using Call = ServiceCall;

    // How the child made by fork ended: the signal that stopped it, or 0 when it ran the
    // call to its end.
    static int signalOfCallOffThread(SourceServer &server, const Call &call)
    {
        const pid_t child = fork();
        if (child == 0) {
            // Qt's own handler: the assertion's message on stderr, then abort, without the
            // test framework reporting (or tracing) the child's end.
            qInstallMessageHandler(nullptr);
            std::signal(SIGABRT, SIG_DFL);
            std::thread other([&] { call(server); });
            other.join();
            _exit(0);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child)
            return -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

private slots:
    void callsOffTheServicesThreadStop_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<bool>("stops");
        QTest::newRow("core: HTTP start")
            << Call([](SourceServer &s) { s.startHttpService(); }) << true;
        QTest::newRow("engine: listen port")
            << Call([](SourceServer &s) { s.engine().listenPort(); }) << true;
        QTest::newRow("engine: registered torrents")
            << Call([](SourceServer &s) { s.engine().torrentHashes(); }) << true;
        QTest::newRow("HTTP server: loop count")
            << Call([](SourceServer &s) { s.httpServer().setLoopCount(2); }) << true;
        QTest::newRow("publisher: publish")
            << Call([](SourceServer &s) { s.publisher().publicDir(QStringLiteral("/nowhere")); })
            << true;
        QTest::newRow("status: file list")
            << Call([](SourceServer &s) { s.status().fileList(QString()); }) << true;
        // What a service says any thread may call goes on.
        QTest::newRow("HTTP server: is it running")
            << Call([](SourceServer &s) { s.httpServer().isRunning(); }) << false;
        QTest::newRow("engine: port mapping")
            << Call([](SourceServer &s) { s.engine().addPortMapping(8080); }) << false;
    }
    void callsOffTheServicesThreadStop()
    {
        QFETCH(Call, call);
        QFETCH(bool, stops);
        vexo::test::writeConfig(applicationDir(), vexo::test::freeTcpPort(),
                                vexo::test::freeTcpPort());
        SourceServer server;
        QCOMPARE(signalOfCallOffThread(server, call), stops ? SIGABRT : 0);
    }
};

VEXO_TEST_MAIN(ServiceThreadTest)
#include "ServiceThreadTest.moc"
