// Times one torrent creation, the latency of an abort in the middle of one, or what the
// hashing threads can SHA-1 of the same bytes when nothing else is in the way, for run.sh.
// Prints "key=value" lines: the hashing threads, then the figures.
//
//   bench_publish_create create <source> <target> <piece size in bytes>
//   bench_publish_create abort  <source> <target> <piece size in bytes> <ms before abort>
//   bench_publish_create bound  <source> <piece size in bytes> [threads]
//
// The bound maps the file and brings every page in before the clock starts, then hashes its
// pieces with the creator's SHA-1 (the torrent library's) on as many threads as the creator
// uses, each taking the next piece: SHA-1 and the memory reads alone. It also prints the
// SHA-1 of the concatenated piece hashes, which run.sh compares with the torrents', and how
// much of the movie the page cache holds in folios of 2 MiB (mapped whole, as the kernel
// maps those), which decides what mapping or reading the rest costs.

#include "publish/TorrentCreatorThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <libtorrent/hasher.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Kilobytes of the mapping at `start` that are mapped in 2 MiB pages, from /proc/self/smaps;
// -1 when not found.
std::int64_t pmdMappedKib(const void *start)
{
    std::ostringstream prefix;
    prefix << std::hex << reinterpret_cast<std::uintptr_t>(start) << '-';
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        if (line.rfind(prefix.str(), 0) == 0)
            inside = true;
        else if (inside && line.rfind("FilePmdMapped:", 0) == 0)
            return std::stoll(line.substr(14));
    }
    return -1;
}

int bound(const QString &source, std::int64_t pieceSize, int threads, QTextStream &out)
{
    const int fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size <= 0 || pieceSize <= 0) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(source));
        return 1;
    }
    const std::int64_t size = info.st_size;
    void *map = ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED || ::madvise(map, size_t(size), MADV_POPULATE_READ) != 0) {
        std::fprintf(stderr, "cannot map %s into memory\n", qPrintable(source));
        return 1;
    }
    const std::int64_t largeKib = pmdMappedKib(map);
    const char *bytes = static_cast<const char *>(map);
    const int pieces = int((size + pieceSize - 1) / pieceSize);
    std::vector<lt::sha1_hash> hashes(static_cast<size_t>(pieces));
    std::atomic_int next{0};
    QElapsedTimer clock;
    clock.start();
    {
        std::vector<std::thread> workers;
        for (int i = 0; i < threads; ++i)
            workers.emplace_back([&] {
                for (int piece = next++; piece < pieces; piece = next++) {
                    const std::int64_t begin = piece * pieceSize;
                    hashes[size_t(piece)] =
                        lt::hasher(bytes + begin, int(std::min(pieceSize, size - begin))).final();
                }
            });
        for (std::thread &worker : workers)
            worker.join();
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    ::munmap(map, size_t(size));
    lt::hasher all;
    for (const lt::sha1_hash &hash : hashes)
        all.update(hash.data(), int(hash.size()));
    out << "bound_seconds=" << seconds << Qt::endl;
    out << "large_folio_percent=" << (largeKib < 0 ? -1.0 : 100.0 * largeKib * 1024 / size)
        << Qt::endl;
    out << "pieces_sha1=" << QByteArray(all.final().data(), 20).toHex() << Qt::endl;
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool abort = args.value(1) == QLatin1String("abort");
    const bool isBound = args.value(1) == QLatin1String("bound");
    if (args.size() < (isBound ? 4 : 5) || (abort && args.size() < 6)) {
        std::fprintf(stderr,
                     "usage: %s create|abort <source> <target> <piece bytes> [ms]\n"
                     "       %s bound <source> <piece bytes> [threads]\n",
                     argv[0], argv[0]);
        return 2;
    }
    QTextStream out(stdout);
    const int threads =
        isBound && args.size() > 4 ? args[4].toInt() : TorrentCreatorThread::hashingThreads();
    out << "hashing_threads=" << threads << Qt::endl;
    if (isBound)
        return bound(args[2], args[3].toLongLong(), std::max(1, threads), out);

    const QString source = args[2];
    const QString target = args[3];
    const int pieceSize = args[4].toInt();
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
