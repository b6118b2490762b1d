// Times one torrent creation, or the latency of an abort in the middle of one, for
// run.sh. Prints "key=value" lines: the hashing threads, then the figure.
//
//   bench_publish_create create <source> <target> <piece size in bytes>
//   bench_publish_create abort  <source> <target> <piece size in bytes> <ms before abort>

#include "publish/TorrentCreatorThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5 || (args[1] == "abort" && args.size() < 6)) {
        std::fprintf(stderr, "usage: %s create|abort <source> <target> <piece bytes> [ms]\n",
                     argv[0]);
        return 2;
    }
    const bool abort = args[1] == QLatin1String("abort");
    const QString source = args[2];
    const QString target = args[3];
    const int pieceSize = args[4].toInt();

    QTextStream out(stdout);
    out << "hashing_threads=" << TorrentCreatorThread::hashingThreads() << Qt::endl;
    TorrentCreatorThread thread;
    QElapsedTimer clock;
    clock.start();
    thread.create(source, target, {}, {}, QString(), false, pieceSize);
    if (!abort) {
        thread.wait();
        out << "create_seconds=" << clock.nsecsElapsed() / 1e9
            << (thread.succeeded() ? "" : " FAILED") << Qt::endl;
        return thread.succeeded() ? 0 : 1;
    }

    QThread::msleep(args[5].toULong());
    QElapsedTimer latency;
    latency.start();
    thread.requestAbort();
    thread.wait();
    out << "abort_latency_ms=" << latency.nsecsElapsed() / 1e6
        << (QFile::exists(target) || thread.succeeded() ? " LEFT_A_FILE" : "") << Qt::endl;
    return 0;
}
