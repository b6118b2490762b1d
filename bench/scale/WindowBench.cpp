// The program's window during a restart with a large catalogue, for the scale benchmark
// (see run.sh). Builds the main window as the program does, under the offscreen platform.
//
//   bench_scale_window publish HOME CATALOGUE EXPECTED
//       publishes every directory of CATALOGUE and waits until EXPECTED files are
//       published; closing the window saves the directories and the resume data.
//   bench_scale_window restart HOME EXPECTED HTTP_PORT LIST
//       starts on the published catalogue and measures the time until every torrent is
//       seeding and every file of LIST (bench_scale_serve list) is served, the longest
//       stall of the event loop and the CPU time of its thread meanwhile, the resident
//       memory, and then the opening of every page. Then the admin listener is opened over
//       the same services and a dashboard refreshes back to back for a few seconds (the
//       status figures and the first page of each of its tables): how long each answer
//       takes, and the longest stall of the event loop meanwhile, since the window shares
//       its thread with the services.
//   bench_scale_window watch HOME EXPECTED DIR BIG BURST
//       starts on the published catalogue (watching its directories) and waits until the
//       comparison with the disk after the load is over; then copies BIG into the
//       published directory DIR and measures how long after the copy closed it was
//       published, and its hashing time; then writes BURST small movies into a new
//       subdirectory of DIR and measures how long until every one was published and the
//       longest stall of the event loop meanwhile. Both are removed again afterwards and
//       their withdrawal awaited, so that the catalogue is as it was.
//
// Results are printed as key=value lines; times are seconds since BENCH_T0.
#include "LagProbe.h"
#include "ServeCheck.h"

#include "admin/AdminServer.h"
#include "common/AppPaths.h"
#include "core/MessageLog.h"
#include "core/SourceServer.h"
#include "publish/Publisher.h"
#include "settings/ApplicationSettings.h"
#include "torrent/TorrentManager.h"
#include "window/MainWindow.h"
#include "window/monitor/TransferTablePage.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStackedWidget>
#include <QTcpSocket>
#include <QTimer>

#include <libtorrent/session_handle.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr double kDeadlineSeconds = 900;

void printResult(const char *key, double value)
{
    std::printf("%s=%.3f\n", key, value);
    std::fflush(stdout);
}

int publish(const QString &catalogue, int expected)
{
    const double start = benchStart();
    // Hashing is most of it: a large catalogue gets longer.
    const double deadline = kDeadlineSeconds + expected * 0.02;
    auto server = std::make_unique<SourceServer>();
    server->start();
    auto window = std::make_unique<MainWindow>(*server);
    window->show();
    const QStringList dirs = QDir(catalogue).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &dir : dirs)
        server->publisher().publicDir(QDir(catalogue).filePath(dir));
    Publisher *manager = window->publisher();
    // A loop of its own: quitting the application's loop would close the window.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if ((manager->publicedCount() >= expected && manager->queuedCount() == 0 &&
             !manager->isCreating()) ||
            epochSeconds() - start > deadline)
            loop.quit();
    });
    poll.start(200);
    loop.exec();
    const int published = manager->publicedCount();
    printResult("publish_seconds", epochSeconds() - start);
    window.reset();
    server.reset();
    return published >= expected ? 0 : 1;
}

// The longest a page takes to show its rows, and what it costs in memory. The longest stall
// of the event loop while the pages open is printed too.
void openPages(MainWindow &window)
{
    auto *pages = window.findChild<QStackedWidget *>(QStringLiteral("pages"));
    if (!pages)
        return;
    LagProbe probe;
    probe.start();
    for (int i = 0; i < pages->count(); ++i) {
        QWidget *page = pages->widget(i);
        const long before = residentKiB();
        QElapsedTimer clock;
        clock.start();
        pages->setCurrentIndex(i);
        QCoreApplication::processEvents();
        // The transfer tables show their rows a portion per turn of the event loop: the
        // opening lasts until the last one is in.
        const auto *table = qobject_cast<const TransferTablePage *>(page);
        while (table && table->isRefreshing())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        page->repaint();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        int rows = 0;
        for (const QAbstractItemView *view : page->findChildren<QAbstractItemView *>()) {
            if (view->model() && view->isVisible())
                rows = std::max(rows, view->model()->rowCount());
        }
        std::printf("page=%s|%.1f|%d|%ld\n", qPrintable(page->windowTitle()), ms, rows,
                    residentKiB() - before);
    }
    probe.stop();
    printResult("pages_longest_stall_ms", probe.longestStallMs());
}

// One GET of path on the admin listener, waited for on the calling thread; false unless
// it was answered "200 OK" with the whole body in time.
bool adminGet(quint16 port, const QByteArray &token, const QByteArray &path)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(10000))
        return false;
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                 "\r\nAuthorization: Bearer " + token + "\r\n\r\n");
    QByteArray answer;
    qsizetype headerEnd = -1;
    qint64 length = -1;
    while (socket.waitForReadyRead(30000)) {
        answer += socket.readAll();
        if (headerEnd < 0 && (headerEnd = answer.indexOf("\r\n\r\n")) >= 0) {
            const qsizetype field = answer.indexOf("Content-Length: ");
            if (field < 0 || field > headerEnd)
                return false;
            length =
                answer.mid(field + 16, answer.indexOf("\r\n", field) - field - 16).toLongLong();
        }
        if (headerEnd >= 0 && answer.size() >= headerEnd + 4 + length)
            return answer.startsWith("HTTP/1.1 200 ");
    }
    return false;
}

// What the dashboard asks at each refresh: the status figures, then the first page of each
// of its tables.
const char *const kDashboardPaths[] = {
    "/api/status",
    "/api/files?offset=0&limit=50",
    "/api/transfers?offset=0&limit=50",
    "/api/requests?offset=0&limit=50",
    "/api/peers?offset=0&limit=50",
};

double medianOf(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A dashboard's refreshes, back to back for a few seconds from another thread (as browsers
// and scrapers do from other processes) while the event loop is watched.
void askLikeADashboard(SourceServer &server)
{
    AdminServer admin(server);
    QFile tokenFile(applicationDir() + QLatin1String("/admin.token"));
    if (!admin.start() || !admin.isListening() || !tokenFile.open(QIODevice::ReadOnly)) {
        std::printf("dashboard=off\n");
        return;
    }
    const QByteArray token = tokenFile.readAll().trimmed();
    const quint16 port = admin.port();
    constexpr std::size_t kPaths = std::size(kDashboardPaths);
    std::array<std::vector<double>, kPaths> answers;
    std::vector<double> refreshes;
    std::atomic<bool> done{false};
    LagProbe probe;
    probe.start();
    std::thread asker([&] {
        QElapsedTimer clock;
        clock.start();
        bool failed = false;
        while (!failed && clock.elapsed() < 3000) {
            QElapsedTimer refresh;
            refresh.start();
            for (std::size_t i = 0; i < kPaths && !failed; ++i) {
                QElapsedTimer one;
                one.start();
                failed = !adminGet(port, token, QByteArray(kDashboardPaths[i]));
                answers[i].push_back(double(one.nsecsElapsed()) / 1e6);
            }
            if (!failed)
                refreshes.push_back(double(refresh.nsecsElapsed()) / 1e6);
        }
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    asker.join();
    probe.stop();
    printResult("dashboard_refreshes", double(refreshes.size()));
    printResult("dashboard_refresh_ms", medianOf(refreshes));
    printResult("dashboard_status_ms", medianOf(answers[0]));
    for (std::size_t i = 0; i < kPaths; ++i) {
        const QByteArray path = QByteArray(kDashboardPaths[i]).split('?').first();
        std::printf("dashboard_answer=%s|%.1f|%.1f\n", path.constData(), medianOf(answers[i]),
                    answers[i].empty() ? 0.0
                                       : *std::max_element(answers[i].begin(), answers[i].end()));
    }
    printResult("dashboard_longest_stall_ms", probe.longestStallMs());
}

int restart(int expected, int httpPort, const QString &list)
{
    const double start = benchStart();
    const std::vector<ServedFile> files = readServedFiles(list);
    QElapsedTimer construction;
    construction.start();
    // The services and the window over them, as the program builds them.
    auto server = std::make_unique<SourceServer>();
    server->start();
    auto window = std::make_unique<MainWindow>(*server);
    window->show();
    printResult("window_seconds", double(construction.nsecsElapsed()) / 1e9);

    // Watched from threads of their own, so that the watching costs the GUI thread nothing.
    const lt::session_handle session = server->engine().session();
    std::atomic<double> seedingAt{0};
    std::atomic<double> servedAt{0};
    // Not every torrent can be seeding before the session has confirmed every seed, which
    // is when the load ends.
    std::atomic<bool> loaded{server->publisher().isLoaded()};
    QObject::connect(&server->publisher(), &Publisher::loaded, [&loaded] { loaded = true; });
    std::thread seedingWatch([&] {
        // Every count walks all torrents inside the session's thread, which the start-up
        // needs: a count takes that thread for long with tens of thousands of torrents, so
        // none is made before the load has ended (as the bare session counts only once every
        // addition is confirmed), and until every file is served they are at least four
        // times as far apart as the last one took (and at least a quarter of a second), so
        // that the watching costs the start-up a fifth of the session's thread at most,
        // whatever the size of the catalogue. Once every file is served they follow each
        // other, so that the time both are done is exact to about one count.
        constexpr auto kSeldom = std::chrono::milliseconds(250);
        std::chrono::steady_clock::duration pause = kSeldom;
        auto counted = std::chrono::steady_clock::now() - kSeldom;
        while (epochSeconds() - start < kDeadlineSeconds) {
            if (loaded && (servedAt > 0 || std::chrono::steady_clock::now() - counted >= pause)) {
                const auto began = std::chrono::steady_clock::now();
                std::atomic<int> seeding{0};
                // Counted inside the session's thread instead of copying every status out.
                session.get_torrent_status(
                    [&seeding](const lt::torrent_status &status) {
                        if (status.state == lt::torrent_status::seeding)
                            ++seeding;
                        return false;
                    },
                    {});
                if (seeding >= expected) {
                    seedingAt = epochSeconds() - start;
                    return;
                }
                counted = std::chrono::steady_clock::now();
                pause =
                    std::max<std::chrono::steady_clock::duration>(kSeldom, 4 * (counted - began));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::thread servedWatch([&] {
        if (int(files.size()) >= expected && awaitServed(httpPort, files, start + kDeadlineSeconds))
            servedAt = epochSeconds() - start;
    });

    LagProbe probe;
    probe.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if ((seedingAt > 0 && servedAt > 0) || epochSeconds() - start > kDeadlineSeconds)
            loop.quit();
    });
    poll.start(20);
    loop.exec();
    probe.stop();
    seedingWatch.join();
    servedWatch.join();

    printResult("seeding_seconds", seedingAt);
    printResult("served_seconds", servedAt);
    printResult("ready_seconds", std::max(double(seedingAt), double(servedAt)));
    printResult("longest_stall_ms", probe.longestStallMs());
    // What the start-up asked of the thread that also runs the window.
    printResult("gui_cpu_seconds", threadCpuSeconds());
    std::printf("stalls_over_100ms=%d\nrss_kib=%ld\n", probe.stallsOver(100), residentKiB());
    std::fflush(stdout);
    openPages(*window);
    askLikeADashboard(*server);
    window.reset();
    server.reset();
    return seedingAt > 0 && servedAt > 0 ? 0 : 1;
}

// Runs the event loop until done() holds or the deadline passes; false on the deadline.
template <typename Done> bool runUntil(Done done, double deadline)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done() || epochSeconds() > deadline)
            loop.quit();
    });
    poll.start(10);
    if (!done())
        loop.exec();
    return done();
}

// The load is over, every directory has been compared with the disk once, and nothing
// waits to be hashed.
bool settled(const Publisher &publisher)
{
    if (!publisher.isLoaded() || publisher.rescansWaiting() > 0 || publisher.pendingCount() > 0)
        return false;
    const auto &models = publisher.directoryModels();
    return std::all_of(models.keyBegin(), models.keyEnd(), [&](const QString &key) {
        return publisher.lastCompared(key).isValid() && publisher.changesWaiting(key) == 0;
    });
}

void copyFile(const QString &from, const QString &to)
{
    std::ifstream in(from.toStdString(), std::ios::binary);
    std::ofstream out(to.toStdString(), std::ios::binary | std::ios::trunc);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0)
        out.write(buffer.data(), in.gcount());
}

int watch(int expected, const QString &dir, const QString &big, int burst)
{
    const double start = benchStart();
    auto server = std::make_unique<SourceServer>();
    server->start();
    auto window = std::make_unique<MainWindow>(*server);
    window->show();
    Publisher &publisher = server->publisher();
    if (!publisher.isWatching()) {
        std::printf("watch=off\n");
        return 1;
    }
    if (!runUntil([&] { return settled(publisher) && publisher.publicedCount() >= expected; },
                  start + kDeadlineSeconds)) {
        std::fprintf(stderr, "the catalogue did not settle: %d published\n",
                     publisher.publicedCount());
        return 1;
    }
    printResult("watch_settled_seconds", epochSeconds() - start);
    printResult("watch_settle_setting_seconds", server->settings().watchSettleSeconds());

    // A big movie copied in as an operator would: the program sees its writer close it.
    const QString bigTarget = QDir(dir).filePath(QStringLiteral("copied-in.mkv"));
    const QString burstDir = QDir(dir).filePath(QStringLiteral("burst"));
    double hashStarted = 0;
    double bigPublished = 0;
    int burstPublished = 0;
    QObject::connect(&publisher, &Publisher::creationProgress, [&](const QString &movie, int) {
        if (hashStarted == 0 && movie == bigTarget)
            hashStarted = epochSeconds();
    });
    QObject::connect(&publisher, &Publisher::torrentPubliced,
                     [&](const QString &, const QString &, const QString &movie) {
                         if (movie == bigTarget)
                             bigPublished = epochSeconds();
                         else if (movie.startsWith(burstDir + QLatin1Char('/')))
                             ++burstPublished;
                     });
    std::atomic<double> copied{0};
    std::thread copier([&] {
        copyFile(big, bigTarget);
        copied = epochSeconds();
    });
    const bool bigDone =
        runUntil([&] { return bigPublished > 0; }, epochSeconds() + kDeadlineSeconds);
    copier.join();
    if (!bigDone) {
        std::fprintf(stderr, "the copied movie was not published\n");
        return 1;
    }
    printResult("watch_big_mib", double(QFileInfo(bigTarget).size()) / (1 << 20));
    printResult("watch_big_hash_seconds", bigPublished - hashStarted);
    printResult("watch_big_published_seconds", bigPublished - copied);
    if (!runUntil([&] { return settled(publisher); }, epochSeconds() + kDeadlineSeconds))
        return 1;

    // A burst of small movies in a new subdirectory, written as fast as the disk takes them.
    LagProbe probe;
    probe.start();
    const double burstStart = epochSeconds();
    std::atomic<bool> written{false};
    std::thread writer([&] {
        std::filesystem::create_directories(burstDir.toStdString());
        std::mt19937 random(54321);
        std::vector<char> bytes(4096);
        for (int i = 0; i < burst; ++i) {
            for (char &byte : bytes)
                byte = char(random());
            std::ofstream out(
                QDir(burstDir).filePath(QStringLiteral("new-%1.mkv").arg(i)).toStdString(),
                std::ios::binary);
            out.write(bytes.data(), std::streamsize(bytes.size()));
        }
        written = true;
    });
    const bool burstDone = runUntil([&] { return written && burstPublished >= burst; },
                                    epochSeconds() + kDeadlineSeconds);
    writer.join();
    probe.stop();
    printResult("watch_burst_files", burstPublished);
    printResult("watch_burst_seconds", epochSeconds() - burstStart);
    printResult("watch_burst_longest_stall_ms", probe.longestStallMs());
    std::printf("watch_burst_stalls_over_100ms=%d\n", probe.stallsOver(100));
    std::fflush(stdout);

    // Withdrawn again: the catalogue stays what the restarts measure.
    QFile::remove(bigTarget);
    QDir(burstDir).removeRecursively();
    const bool withdrawn =
        runUntil([&] { return settled(publisher) && publisher.publicedCount() == expected; },
                 epochSeconds() + kDeadlineSeconds);
    printResult("watch_withdrawn", withdrawn ? 1 : 0);
    window.reset();
    server.reset();
    return burstDone && withdrawn ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    MessageLog::install();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vexo-source-server"));
    const QStringList args = QCoreApplication::arguments();
    const QString mode = args.value(1);
    if (args.size() < 4 || (mode != "publish" && mode != "restart" && mode != "watch")) {
        std::fprintf(stderr,
                     "usage: %s publish HOME CATALOGUE EXPECTED | restart HOME EXPECTED "
                     "HTTP_PORT LIST | watch HOME EXPECTED DIR BIG BURST\n",
                     argv[0]);
        return 2;
    }
    setApplicationDirOverride(args.at(2));
    if (mode == "publish")
        return publish(args.at(3), args.value(4).toInt());
    if (mode == "watch")
        return watch(args.at(3).toInt(), args.value(4), args.value(5), args.value(6).toInt());
    return restart(args.at(3).toInt(), args.value(4).toInt(), args.value(5));
}
