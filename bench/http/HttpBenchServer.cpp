// Serves one file through the HTTP source server on 127.0.0.1 until SIGINT or SIGTERM, for
// run.sh to load with wrk. Prints "port <n>" and "loops <n>" once the server listens.
//
// Usage: http_bench_server <file> [port] [loops]
//   port 0, the default, lets the system choose; loops sets how many I/O loops share the
//   clients (the server's own choice for this machine by default).

#include "common/ConfinedOpen.h"
#include "http/SentByteCounter.h"
#include "http/TcpServerThread.h"
#include "http/TorrentMap.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

int main(int argc, char *argv[])
{
    // Benchmarks never leave the machine.
    qputenv("VEXO_NETWORK", "loopback");
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2 || !QFileInfo(args.at(1)).isFile()) {
        std::fprintf(stderr, "usage: http_bench_server <file> [port] [loops]\n");
        return 2;
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked before the worker starts, so that only sigwait below sees them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    TorrentMap torrents;
    SentByteCounter sent;
    TcpServerThread server(torrents, sent);
    const int loops = args.size() > 3 ? args.at(3).toInt() : TcpServerThread::defaultLoopCount();
    server.setLoopCount(loops);
    const QFileInfo movie(args.at(1));
    server.publishTorrent(QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567"), QString(),
                          movie.absoluteFilePath(), movie.absolutePath(),
                          versionBeneath(movie.absolutePath(), movie.absoluteFilePath()));
    server.start(args.size() > 2 ? args.at(2).toStdString() : std::string("0"));
    while (!server.isRunning() && !server.listenFailed())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!server.isRunning()) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    std::printf("port %u\nloops %d\n", unsigned(server.listeningPort()), std::max(1, loops));
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    server.stop();
    std::printf("sent %llu body bytes\n", static_cast<unsigned long long>(server.sentBytes()));
    return 0;
}
