// The HTTP server among clients that misbehave: thousands of connections that never send a
// byte, a client that dribbles its header, so many connections that the process runs out of
// file descriptors, one address that opens more than its share, and a crowd that keeps
// half-finished requests alive while a player downloads. A well-behaved client must still
// get its bytes, memory must not grow with the crowd, and the server must recover once the
// crowd is gone.

#include "http/HttpConnection.h"
#include "http/SentByteCounter.h"
#include "http/TcpServerThread.h"
#include "http/TorrentMap.h"

#include "HostileCrowd.h"
#include "PublishAsHashed.h"
#include "RawClient.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using vexo::test::writeRandomFile;

namespace {

const QByteArray movieHash = "0123456789ABCDEF0123456789ABCDEF01234567";
constexpr qint64 movieSize = 96 * 1024 * 1024 + 5;

// The server's idle rule scaled down: in service a client may stay silent for 10 s, and a
// slow client that sends a byte every 5 s is not idle. The test keeps that ratio.
constexpr std::chrono::milliseconds idleTimeout{2000};
constexpr std::chrono::milliseconds slowLorisInterval = idleTimeout / 2;

constexpr int idleClientCount = 2000;

// The request time scaled down like the idle rule (30 s in service), with an idle limit
// below it, so that a trickle which keeps within the idle rule meets the request time.
constexpr std::chrono::milliseconds requestTime{2000};
constexpr std::chrono::milliseconds requestTimeIdle{1000};

// Resident memory of this process (client and server side together), in bytes. The file
// is opened once: the figure is also read while the process has no descriptor to spare.
qint64 residentBytes()
{
    static const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    char text[128];
    const ssize_t n = statm >= 0 ? ::pread(statm, text, sizeof text - 1, 0) : -1;
    if (n <= 0)
        return 0;
    text[n] = '\0';
    long long size = 0;
    long long resident = 0;
    if (std::sscanf(text, "%lld %lld", &size, &resident) != 2)
        return 0;
    return resident * ::sysconf(_SC_PAGESIZE);
}

int highestDescriptor()
{
    int top = 0;
    for (const QString &name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files))
        top = qMax(top, name.toInt());
    return top;
}

// True once the peer closed: the socket reads as ended (or failed) without blocking.
bool peerClosed(int fd)
{
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// True once the server has ended the connection, whatever the client has not read yet:
// the connection is no longer established.
bool endedByServer(int fd)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
           info.tcpi_state != TCP_ESTABLISHED;
}

// True while the server has something for the client to read: an answer, or the end of
// the stream. Unlike peerClosed it consumes nothing.
bool readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

const QByteArray badRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 89\r\nContent-Type: text/html\r\nServer: "
    "Nginx\r\n\r\n<html><head><title>Bad Request</title></head><body><h1>400 Bad "
    "Request</h1></body></html>";

QByteArray moviePathOf(const char *name = "movie.mkv")
{
    return "/" + movieHash + "/" + name;
}

// Counts the log lines that match a pattern while it exists, and adds up the number its
// first group captures: the server reports refusals as a count per line.
class LogWatch
{
public:
    explicit LogWatch(const QString &pattern) : pattern(pattern)
    {
        QMutexLocker locker(&mutex);
        active = this;
        previous = qInstallMessageHandler(handle);
    }
    LogWatch(const LogWatch &) = delete;
    LogWatch &operator=(const LogWatch &) = delete;
    ~LogWatch()
    {
        QMutexLocker locker(&mutex);
        qInstallMessageHandler(previous);
        active = nullptr;
    }

    int lines() const { return matchedLines.load(); }
    qint64 total() const { return sum.load(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        QtMessageHandler next = nullptr;
        {
            QMutexLocker locker(&mutex);
            next = active ? active->previous : nullptr;
            if (active) {
                const QRegularExpressionMatch match = active->pattern.match(text);
                if (match.hasMatch()) {
                    ++active->matchedLines;
                    active->sum += match.captured(1).toLongLong();
                }
            }
        }
        if (next)
            next(type, context, text);
    }

    static inline QMutex mutex;
    static inline LogWatch *active = nullptr;
    const QRegularExpression pattern;
    QtMessageHandler previous = nullptr;
    std::atomic<int> matchedLines{0};
    std::atomic<qint64> sum{0};
};

// A server of its own for a test, with the test's idle rule and the given limits, on
// several I/O loops whatever the machine: the limits hold across the loops.
bool startServer(TcpServerThread &server, const ConnectionLimits &limits,
                 std::chrono::milliseconds idle = idleTimeout)
{
    server.setIdleTimeout(idle);
    server.setConnectionLimits(limits);
    server.setLoopCount(3);
    server.start("0");
    return QTest::qWaitFor([&server] { return server.isRunning(); }, 10000);
}

// Reads a response and checks its body against the movie piece by piece, in buffers
// allocated once, so that the client's own memory does not count as the server's. A pause
// after each read stretches the download to the given length.
class CheckedDownload
{
public:
    explicit CheckedDownload(const QString &moviePath)
        : movie(moviePath), buffer(256 * 1024, Qt::Uninitialized),
          expected(buffer.size(), Qt::Uninitialized)
    {
        movie.open(QIODevice::ReadOnly);
    }

    bool isReady() const { return movie.isOpen(); }

    // Reads what is there, waiting up to timeoutMs for it; false when the bytes differ
    // from the movie's.
    bool readNext(int fd, int timeoutMs)
    {
        pollfd p{fd, POLLIN, 0};
        if (ended || ::poll(&p, 1, timeoutMs) <= 0)
            return true;
        const ssize_t n = ::recv(fd, buffer.data(), size_t(buffer.size()), 0);
        if (n <= 0) {
            ended = true;
            return true;
        }
        const char *body = buffer.constData();
        qint64 bodySize = n;
        if (!headerDone) {
            header.append(buffer.constData(), int(n));
            const int end = int(header.indexOf("\r\n\r\n"));
            headerDone = end >= 0;
            bodySize = headerDone ? header.size() - end - 4 : 0;
            body = buffer.constData() + n - bodySize;
            if (headerDone)
                header.truncate(end + 4);
        }
        if (!movie.seek(bodyReceived) || movie.read(expected.data(), bodySize) != bodySize ||
            std::memcmp(body, expected.constData(), size_t(bodySize)) != 0)
            return false;
        bodyReceived += bodySize;
        return true;
    }

    bool anythingReceived() const { return !header.isEmpty(); }
    bool hasEnded() const { return ended; }
    QByteArray responseHeader() const { return header; }
    qint64 bodyBytes() const { return bodyReceived; }

private:
    QFile movie;
    QByteArray buffer;
    QByteArray expected;
    QByteArray header;
    bool headerDone = false;
    bool ended = false;
    qint64 bodyReceived = 0;
};

// The header of the whole movie's answer.
QByteArray wholeMovieHeader()
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(movieSize) +
           "\r\nAccept-Ranges: bytes\r\nContent-Type: text/plain\r\nServer: Nginx\r\n"
           "Connection: Close\r\n\r\n";
}

// A player's download of the movie while a crowd presses on the server.
struct PlayerDownload
{
    qint64 firstByteMs = -1;
    qint64 downloadMs = 0;
    bool rightBytes = true;
};

// Asks for the movie on the connected player and checks the answer into download, pausing
// after each read, until it ends, a byte is wrong, no byte came within 10 s, or limitMs
// have passed. residentPeak keeps the highest resident memory seen meanwhile.
PlayerDownload playMovie(RawClient &player, CheckedDownload &download,
                         std::chrono::microseconds pause, qint64 limitMs, qint64 &residentPeak)
{
    PlayerDownload result;
    QElapsedTimer clock;
    clock.start();
    player.send(httpRequest(moviePathOf()));
    while (result.rightBytes && !download.hasEnded() && clock.elapsed() < limitMs &&
           (result.firstByteMs >= 0 || clock.elapsed() < 10000)) {
        result.rightBytes = download.readNext(player.descriptor(), 100);
        if (result.firstByteMs < 0 && download.anythingReceived())
            result.firstByteMs = clock.elapsed();
        residentPeak = qMax(residentPeak, residentBytes());
        if (pause.count() > 0)
            ::usleep(useconds_t(pause.count()));
    }
    result.downloadMs = clock.elapsed();
    return result;
}

// Raises the soft open-file limit to needed, and the hard one with it where allowed;
// false when it cannot be done.
bool raiseDescriptorLimit(const rlimit &original, rlim_t needed)
{
    if (original.rlim_cur >= needed)
        return true;
    rlimit raised = original;
    raised.rlim_cur = needed;
    raised.rlim_max = qMax(raised.rlim_max, needed);
    return ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
}

std::atomic<int> acceptWarnings{0};
QtMessageHandler previousHandler = nullptr;

void countAcceptWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.contains(QLatin1String("cannot accept")))
        ++acceptWarnings;
    previousHandler(type, context, text);
}

} // namespace

class HttpHostileClientTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void idleCrowdAndSlowLorisDoNotHurtAStream();
    void descriptorExhaustionByConnectionsRecovers();
    void requestTimeLimit_data();
    void requestTimeLimit();
    void answerOutlastsRequestTime();
    void connectionsPerAddressAreLimited();
    void ceilingMakesRoomForNewClients();
    void attackWhileAPlayerDownloads_data();
    void attackWhileAPlayerDownloads();
    void sendTimeout_data();
    void sendTimeout();
    void ceilingReclaimsStalledAnswers();
    void nonReadingCrowdWhileAPlayerDownloads();

private:
    QTemporaryDir dir;
    QString moviePath;
    // Shared by every server of the test: the movie is registered once.
    TorrentMap torrents;
    SentByteCounter sentCounter;
    TcpServerThread server{torrents, sentCounter};
    // Closes requests that are not complete within requestTime.
    TcpServerThread deadlineServer{torrents, sentCounter};
    rlimit originalLimit{};
};

void HttpHostileClientTest::initTestCase()
{
    QVERIFY(dir.isValid());
    moviePath = dir.filePath(QStringLiteral("movie.mkv"));
    QVERIFY(writeRandomFile(moviePath, movieSize, 11));
    publishAsHashed(server, movieHash, dir.filePath(QStringLiteral("movie.torrent")), moviePath);
    // The crowds of the first cases come from one address and outnumber its usual share:
    // those cases are about the idle rule and running out of descriptors.
    ConnectionLimits generous;
    generous.maxConnections = 4 * idleClientCount;
    generous.maxConnectionsPerAddress = 4 * idleClientCount;
    QVERIFY(startServer(server, generous));
    ConnectionLimits deadline;
    deadline.requestTimeout = requestTime;
    QVERIFY(startServer(deadlineServer, deadline, requestTimeIdle));
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &originalLimit), 0);
}

void HttpHostileClientTest::cleanupTestCase()
{
    ::setrlimit(RLIMIT_NOFILE, &originalLimit);
}

void HttpHostileClientTest::idleCrowdAndSlowLorisDoNotHurtAStream()
{
    // Client and server live in this process: every connection costs two descriptors.
    if (!raiseDescriptorLimit(originalLimit,
                              rlim_t(highestDescriptor() + 2 * (idleClientCount + 2) + 256)))
        QSKIP("cannot raise the descriptor limit far enough for 2,000 connections");
    const quint16 port = server.listeningPort();
    const int alive = HttpConnection::liveCount();
    const qint64 residentBefore = residentBytes();

    std::vector<std::unique_ptr<RawClient>> idle;
    idle.reserve(idleClientCount);
    for (int i = 0; i < idleClientCount; ++i) {
        idle.push_back(std::make_unique<RawClient>(port));
        QVERIFY2(idle.back()->isConnected(), qPrintable(QStringLiteral("idle client %1").arg(i)));
    }
    // What an idle connection costs, client and server side of this process together: a
    // figure for the run's output, not a verdict.
    QTRY_VERIFY_WITH_TIMEOUT(HttpConnection::liveCount() >= alive + idleClientCount, 30000);
    qInfo("Resident memory per idle connection: %lld bytes",
          (residentBytes() - residentBefore) / idleClientCount);

    const QByteArray slowRequest = httpRequest("/" + movieHash + "/slow.mkv");
    RawClient slowLoris(port);
    QVERIFY(slowLoris.isConnected());
    int slowSent = 0;
    QElapsedTimer sinceSlowByte;
    sinceSlowByte.start();

    RawClient stream(port);
    QVERIFY(stream.isConnected());
    stream.send(httpRequest("/" + movieHash + "/movie.mkv"));

    // The stream is checked piece by piece against the file.
    CheckedDownload download(moviePath);
    QVERIFY(download.isReady());

    qint64 residentPeak = residentBefore;
    std::vector<bool> dropped(idle.size(), false);
    int droppedCount = 0;

    // The stream is read in paced steps so that it lasts about twice the idle limit and is
    // still running while the idle rule drops the crowd; every gap is far below the limit.
    const auto pause = std::chrono::duration_cast<std::chrono::microseconds>(
        2 * idleTimeout / (movieSize / (256 * 1024)));
    const QDeadlineTimer deadline(120000);
    while ((!download.hasEnded() || droppedCount < idleClientCount) && !deadline.hasExpired()) {
        if (!download.hasEnded()) {
            QVERIFY2(download.readNext(stream.descriptor(), 50),
                     qPrintable(QStringLiteral("wrong bytes after %1").arg(download.bodyBytes())));
            ::usleep(useconds_t(pause.count()));
        } else {
            ::usleep(20000);
        }
        if (sinceSlowByte.elapsed() >= slowLorisInterval.count() &&
            slowSent < slowRequest.size() - 1) {
            slowLoris.send(slowRequest.mid(slowSent++, 1));
            sinceSlowByte.restart();
        }
        for (std::size_t i = 0; i < idle.size(); ++i) {
            if (!dropped[i] && peerClosed(idle[i]->descriptor())) {
                dropped[i] = true;
                ++droppedCount;
            }
        }
        residentPeak = qMax(residentPeak, residentBytes());
    }

    QVERIFY2(!deadline.hasExpired(), qPrintable(QStringLiteral("after %1 of %2 body bytes, %3 "
                                                               "idle clients dropped")
                                                    .arg(download.bodyBytes())
                                                    .arg(movieSize)
                                                    .arg(droppedCount)));
    QCOMPARE(download.responseHeader(), wholeMovieHeader());
    QCOMPARE(download.bodyBytes(), movieSize);
    QCOMPARE(droppedCount, idleClientCount);

    // A few kilobytes per idle connection at most; a per-connection buffer of the size of a
    // body chunk would take a gigabyte.
    const qint64 growth = residentPeak - residentBefore;
    QVERIFY2(growth < 64 * 1024 * 1024,
             qPrintable(QStringLiteral("resident memory grew by %1 KiB").arg(growth / 1024)));

    // The slow client never finished its header, so it got no answer; once it stops
    // sending, it is idle like the others.
    QCOMPARE(slowLoris.readToEnd(30000), QByteArray());
    QVERIFY(slowLoris.closed());
    idle.clear();
    QTRY_COMPARE_WITH_TIMEOUT(HttpConnection::liveCount(), alive, 30000);
    ::setrlimit(RLIMIT_NOFILE, &originalLimit);
}

void HttpHostileClientTest::descriptorExhaustionByConnectionsRecovers()
{
    const quint16 port = server.listeningPort();
    const int alive = HttpConnection::liveCount();

    // A client that leaves without a word, while descriptors are still free. The sanitizer
    // build verifies the target of a virtual call by probing memory through a pipe the first
    // time it meets that call; without a free descriptor the probe fails and the call is
    // reported as made on a broken object. The end-of-stream error the server meets during
    // the outage is such a call, so it is met once here and remembered.
    {
        RawClient leaver(port);
        QVERIFY(leaver.isConnected());
        QTRY_COMPARE_WITH_TIMEOUT(HttpConnection::liveCount(), alive + 1, 10000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(HttpConnection::liveCount(), alive, 10000);
    // The same holds for the shared counters of a round of connections closed on other
    // loops to make room, which the server may need for the first time during the outage.
    // Their types are met here, with no outage.
    {
        const auto left = std::make_shared<std::atomic<int>>(1);
        const auto done = std::make_shared<std::function<void()>>([] {});
        QVERIFY(left && done);
    }

    rlimit low = originalLimit;
    low.rlim_cur = rlim_t(highestDescriptor() + 200);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);

    acceptWarnings = 0;
    previousHandler = qInstallMessageHandler(countAcceptWarnings);
    QElapsedTimer outage;
    outage.start();

    // Connections until no descriptor is left: each takes one here and one in the server.
    // One descriptor is held back and freed afterwards for one more connection, so that the
    // server surely meets a connection it has no descriptor for.
    const int spare = ::dup(STDERR_FILENO);
    QVERIFY(spare >= 0);
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (;;) {
        auto client = std::make_unique<RawClient>(port);
        if (!client->isConnected())
            break;
        crowd.push_back(std::move(client));
    }
    const std::size_t crowdSize = crowd.size();
    ::close(spare);
    // The server may take the freed descriptor before a client of ours does: clients keep
    // coming until it meets one it has no descriptor for.
    const bool warned = QTest::qWaitFor(
        [&crowd, port] {
            if (acceptWarnings.load() > 0)
                return true;
            auto client = std::make_unique<RawClient>(port);
            if (client->isConnected())
                crowd.push_back(std::move(client));
            return acceptWarnings.load() > 0;
        },
        10000);

    // The crowd leaves; the server must get its descriptors back and accept again.
    crowd.clear();
    const QByteArray answer = exchange(port, httpRequest("/"), 0);
    const qint64 outageMs = outage.elapsed();
    const int warnings = acceptWarnings.load();

    qInstallMessageHandler(previousHandler);
    ::setrlimit(RLIMIT_NOFILE, &originalLimit);

    QVERIFY(crowdSize > 0);
    QVERIFY(warned);
    QVERIFY2(answer.startsWith("HTTP/1.1 400 Bad Request\r\n"), answer.constData());
    // Retries are spaced out, not a busy loop that floods the log and eats the CPU.
    QVERIFY2(warnings <= outageMs / 20 + 20,
             qPrintable(QStringLiteral("%1 failed accepts in %2 ms").arg(warnings).arg(outageMs)));
    QTRY_COMPARE_WITH_TIMEOUT(HttpConnection::liveCount(), alive, 30000);
}

void HttpHostileClientTest::requestTimeLimit_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("trickle");
    QTest::addColumn<int>("stepMs");
    QTest::addColumn<QByteArray>("answer");

    // Each byte comes well within the idle limit; the whole takes longer than the request
    // time, except in the last row.
    QTest::newRow("header trickled past the request time")
        << QByteArray("GET ") << moviePathOf() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        << 200 << QByteArray();
    QTest::newRow("body trickled past the request time")
        << httpRequest("/", "Content-Length: 40\r\n", "POST") << QByteArray(40, 'b') << 200
        << QByteArray();
    QTest::newRow("header complete within the request time")
        << QByteArray("GET") << QByteArray(" / HTTP/1.1\r\n\r\n") << 50 << badRequest;
}

void HttpHostileClientTest::requestTimeLimit()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, trickle);
    QFETCH(int, stepMs);
    QFETCH(QByteArray, answer);

    QElapsedTimer clock;
    clock.start();
    RawClient client(deadlineServer.listeningPort());
    QVERIFY(client.isConnected());
    client.send(head);
    for (const char byte : trickle) {
        if (readable(client.descriptor()))
            break;
        client.send(QByteArray(1, byte));
        ::usleep(useconds_t(stepMs * 1000));
    }
    QCOMPARE(client.readToEnd(10000), answer);
    QVERIFY(client.closed());
    if (answer.isEmpty()) {
        // Closed at the request time: not before, and not only when the trickle would
        // have ended.
        const qint64 closedAfter = clock.elapsed();
        QVERIFY2(closedAfter >= requestTime.count() && closedAfter < 2 * requestTime.count() + 1000,
                 qPrintable(QStringLiteral("closed after %1 ms").arg(closedAfter)));
    }
}

void HttpHostileClientTest::answerOutlastsRequestTime()
{
    // A player takes its answer over about twice the request time, at a pace that keeps
    // the server writing (its answer is larger than the socket buffers hold) and never
    // idle; the limit is on the request only.
    constexpr qint64 rangeSize = 32 * 1024 * 1024;
    constexpr int step = 256 * 1024;
    const qint64 first = 1000;
    RawClient client(deadlineServer.listeningPort());
    QVERIFY(client.isConnected());
    client.send(httpRequest(moviePathOf(), "Range: bytes=" + QByteArray::number(first) + "-" +
                                               QByteArray::number(first + rangeSize - 1) + "\r\n"));
    const auto pause =
        std::chrono::duration_cast<std::chrono::microseconds>(2 * requestTime / (rangeSize / step));
    QElapsedTimer clock;
    clock.start();
    QByteArray response;
    while (!client.closed() && clock.elapsed() < 60000) {
        response += client.readSome(step, 10000);
        ::usleep(useconds_t(pause.count()));
    }
    QVERIFY2(clock.elapsed() > requestTime.count(),
             qPrintable(QStringLiteral("answered in %1 ms").arg(clock.elapsed())));
    QVERIFY2(headerOf(response).startsWith("HTTP/1.1 206 Partial Content\r\n"),
             headerOf(response).constData());
    QCOMPARE(bodyOf(response).size(), rangeSize);
    QFile movie(moviePath);
    QVERIFY(movie.open(QIODevice::ReadOnly));
    QVERIFY(movie.seek(first));
    QVERIFY(bodyOf(response) == movie.read(rangeSize));
}

void HttpHostileClientTest::connectionsPerAddressAreLimited()
{
    constexpr int share = 8;
    constexpr int refusedCount = 20;
    ConnectionLimits limits;
    limits.maxConnectionsPerAddress = share;
    TcpServerThread local(torrents, sentCounter);
    QVERIFY(startServer(local, limits));
    const quint16 port = local.listeningPort();
    const int alive = HttpConnection::liveCount();

    LogWatch refusals(QStringLiteral("already had %1 open: (\\d+)").arg(share));
    QElapsedTimer clock;
    clock.start();

    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < share; ++i) {
        held.push_back(std::make_unique<RawClient>(port));
        QVERIFY(held.back()->isConnected());
    }
    QTRY_COMPARE_WITH_TIMEOUT(HttpConnection::liveCount(), alive + share, 10000);

    // Over its share, an address is closed at once, request or not.
    for (int i = 0; i < refusedCount; ++i) {
        RawClient refused(port);
        refused.send(httpRequest("/"));
        QCOMPARE(refused.readToEnd(10000), QByteArray());
        QVERIFY(refused.closed());
    }
    // Other addresses are not concerned.
    RawClient other;
    QVERIFY(other.connectTo(port, "127.0.0.2"));
    other.send(httpRequest("/"));
    QCOMPARE(other.readToEnd(), badRequest);

    // A connection that ends gives its place back.
    held.pop_back();
    QTRY_COMPARE_WITH_TIMEOUT(HttpConnection::liveCount(), alive + share - 1, 10000);
    QCOMPARE(exchange(port, httpRequest("/")), badRequest);

    // Reported with a count, at most once a second, not a line per connection.
    QTRY_COMPARE_WITH_TIMEOUT(refusals.total(), qint64(refusedCount), 5000);
    QVERIFY2(
        refusals.lines() <= 2 + clock.elapsed() / 1000,
        qPrintable(QStringLiteral("%1 lines in %2 ms").arg(refusals.lines()).arg(clock.elapsed())));
    held.clear();
    local.stop();
}

void HttpHostileClientTest::ceilingMakesRoomForNewClients()
{
    constexpr int ceiling = 6;
    ConnectionLimits limits;
    limits.maxConnections = ceiling;
    TcpServerThread local(torrents, sentCounter);
    // No idle drops while the test runs.
    QVERIFY(startServer(local, limits, HttpConnection::defaultIdleTimeout));
    const quint16 port = local.listeningPort();
    const int alive = HttpConnection::liveCount();
    // More than the socket buffers of both ends hold: the answer stays in progress until
    // the client reads it.
    constexpr qint64 rangeSize = 8 * 1024 * 1024;
    const QByteArray rangeRequest =
        httpRequest(moviePathOf(), "Range: bytes=0-" + QByteArray::number(rangeSize - 1) + "\r\n");

    // A client being answered, then clients that have not sent a byte fill the server.
    auto answered = std::make_unique<RawClient>(port, 4096);
    answered->send(rangeRequest);
    QByteArray response = answered->readSome(1, 10000);
    QVERIFY(!response.isEmpty());
    std::vector<std::unique_ptr<RawClient>> waiting;
    for (int i = 1; i < ceiling; ++i) {
        waiting.push_back(std::make_unique<RawClient>(port));
        QTRY_COMPARE_WITH_TIMEOUT(HttpConnection::liveCount(), alive + i + 1, 10000);
    }

    // A newcomer is served in the place of the client that has waited longest, and of no
    // other one.
    QCOMPARE(exchange(port, httpRequest("/")), badRequest);
    QTRY_VERIFY_WITH_TIMEOUT(peerClosed(waiting.front()->descriptor()), 10000);
    for (std::size_t i = 1; i < waiting.size(); ++i)
        QVERIFY2(!readable(waiting[i]->descriptor()), qPrintable(QString::number(i)));

    // Newcomers that wait in turn push the older waiting clients out, one for one, once the
    // first of them has filled the place the served one left; the client being answered
    // stays and gets its whole answer.
    std::vector<std::unique_ptr<RawClient>> newcomers;
    newcomers.push_back(std::make_unique<RawClient>(port));
    QTRY_COMPARE_WITH_TIMEOUT(HttpConnection::liveCount(), alive + ceiling, 10000);
    for (std::size_t i = 1; i < waiting.size(); ++i) {
        newcomers.push_back(std::make_unique<RawClient>(port));
        QTRY_VERIFY_WITH_TIMEOUT(peerClosed(waiting[i]->descriptor()), 10000);
    }
    for (const auto &newcomer : newcomers)
        QVERIFY(!readable(newcomer->descriptor()));
    response += answered->readToEnd();
    QVERIFY2(response.startsWith("HTTP/1.1 206 Partial Content\r\n"),
             headerOf(response).constData());
    QCOMPARE(bodyOf(response).size(), rangeSize);
    answered.reset();
    newcomers.clear();
    waiting.clear();
    QTRY_COMPARE_WITH_TIMEOUT(HttpConnection::liveCount(), alive, 10000);

    // With every connection being answered, a newcomer takes the place of the answer that
    // has waited longest for its client (ceilingReclaimsStalledAnswers), and the place an
    // answer leaves when it ends.
    std::vector<std::unique_ptr<RawClient>> players;
    for (int i = 0; i < ceiling; ++i) {
        players.push_back(std::make_unique<RawClient>(port, 4096));
        players.back()->send(rangeRequest);
        QVERIFY(!players.back()->readSome(1, 10000).isEmpty());
        // Each stalls after the one before, a little apart: its loop may find the client
        // full a moment after the client had its first bytes.
        QTest::qWait(50);
    }
    QCOMPARE(exchange(port, httpRequest("/")), badRequest);
    QTRY_VERIFY_WITH_TIMEOUT(endedByServer(players.front()->descriptor()), 10000);
    players.erase(players.begin());
    players.pop_back();
    // The place is free once the server has seen that client go, which the loop that holds
    // it may see after another loop took the newcomer.
    QTRY_COMPARE_WITH_TIMEOUT(HttpConnection::liveCount(), alive + ceiling - 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(exchange(port, httpRequest("/")), badRequest, 10000);
    for (const auto &player : players)
        QVERIFY(!endedByServer(player->descriptor()));
    players.clear();
    local.stop();
}

void HttpHostileClientTest::attackWhileAPlayerDownloads_data()
{
    QTest::addColumn<int>("maxConnections");
    // The server runs out of descriptors before any ceiling.
    QTest::newRow("descriptors run out") << 1000000;
    // A ceiling well within the descriptors.
    QTest::newRow("connection ceiling") << 400;
}

void HttpHostileClientTest::attackWhileAPlayerDownloads()
{
    QFETCH(int, maxConnections);
    // The open-file limit a user service gets, and half as many connections again trickling
    // half-finished requests from a handful of addresses, each within its share.
    const rlim_t limit = rlim_t(qMax(1024, highestDescriptor() + 512));
    const int crowdSize = int(limit) * 3 / 2;
    if (originalLimit.rlim_max < rlim_t(crowdSize + 64))
        QSKIP("the crowd's own process cannot open enough descriptors");

    ConnectionLimits limits;
    limits.maxConnections = maxConnections;
    TcpServerThread guarded(torrents, sentCounter);
    QVERIFY(startServer(guarded, limits));
    const quint16 port = guarded.listeningPort();
    const int alive = HttpConnection::liveCount();

    // Everything the player needs is opened while descriptors are plenty. An answer is
    // fetched once too, so that the sanitizer build has met every call of the answering
    // path before the shortage (see descriptorExhaustionByConnectionsRecovers).
    QVERIFY(headerOf(exchange(port, httpRequest(moviePathOf(), "Range: bytes=0-0\r\n")))
                .startsWith("HTTP/1.1 206"));
    RawClient player;
    CheckedDownload download(moviePath);
    QVERIFY(download.isReady());

    LogWatch madeRoom(QStringLiteral("to make room for new clients: (\\d+)"));
    const qint64 residentBefore = residentBytes();
    rlimit low = originalLimit;
    low.rlim_cur = limit;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);

    const auto interval = idleTimeout / 2;
    auto crowd = std::make_unique<HostileCrowd>(port, crowdSize, 8, interval);
    const bool crowdStarted = crowd->start(60000);
    // Until the server has had to make room once, or a while: the crowd is larger than what
    // the server can hold either way.
    if (crowdStarted)
        static_cast<void>(QTest::qWaitFor([&] { return madeRoom.total() > 0; }, 5000));

    const bool playerConnected = player.connectTo(port, "127.0.0.2");
    qint64 residentPeak = residentBefore;
    // Paced over several rounds of the crowd, which opens again whatever was closed.
    const auto pause = std::chrono::duration_cast<std::chrono::microseconds>(
        4 * interval / (movieSize / (256 * 1024)));
    PlayerDownload played;
    if (playerConnected)
        played = playMovie(player, download, pause, 120000, residentPeak);
    const auto [firstByteMs, downloadMs, rightBytes] = played;
    const qint64 roomMade = madeRoom.total();
    crowd.reset();

    ::setrlimit(RLIMIT_NOFILE, &originalLimit);
    QVERIFY(crowdStarted);
    QVERIFY(playerConnected);
    QVERIFY2(rightBytes,
             qPrintable(QStringLiteral("wrong bytes after %1").arg(download.bodyBytes())));
    QCOMPARE(download.responseHeader(), wholeMovieHeader());
    QCOMPARE(download.bodyBytes(), movieSize);
    // The player is served at once, not after the crowd's connections time out.
    QVERIFY2(firstByteMs >= 0 && firstByteMs < 2000,
             qPrintable(QStringLiteral("first byte after %1 ms").arg(firstByteMs)));
    const qint64 growth = residentPeak - residentBefore;
    QVERIFY2(growth < 64 * 1024 * 1024,
             qPrintable(QStringLiteral("resident memory grew by %1 KiB").arg(growth / 1024)));
    // The crowd did press: the server had to close waiting connections.
    QVERIFY(roomMade > 0);
    qInfo("%d trickling connections against %d descriptors: first byte after %lld ms, whole "
          "movie in %lld ms, %lld waiting connections closed to make room, resident memory "
          "%+lld KiB",
          crowdSize, int(limit), firstByteMs, downloadMs, roomMade, growth / 1024);
    // Once the crowd is gone, so are its connections.
    QTRY_COMPARE_WITH_TIMEOUT(HttpConnection::liveCount(), alive, 30000);
}

void HttpHostileClientTest::sendTimeout_data()
{
    QTest::addColumn<int>("readEveryMs");
    // The client takes the first bytes, then nothing: its answer closes at the send
    // timeout, long before the idle rule would drop it.
    QTest::newRow("takes nothing") << 0;
    // A client that takes a little at a time, each well within the timeout, keeps its
    // answer however long it takes, and gets it whole and right although the server
    // meets a full socket again and again.
    QTest::newRow("takes a little at a time") << 250;
}

void HttpHostileClientTest::sendTimeout()
{
    QFETCH(int, readEveryMs);
    constexpr std::chrono::milliseconds timeout{1000};
    ConnectionLimits limits;
    limits.sendTimeout = timeout;
    TcpServerThread local(torrents, sentCounter);
    QVERIFY(startServer(local, limits, HttpConnection::defaultIdleTimeout));
    const int alive = HttpConnection::liveCount();

    constexpr qint64 first = 12345;
    constexpr qint64 rangeSize = 8 * 1024 * 1024;
    RawClient client(local.listeningPort(), 4096);
    client.send(httpRequest(moviePathOf(), "Range: bytes=" + QByteArray::number(first) + '-' +
                                               QByteArray::number(first + rangeSize - 1) + "\r\n"));
    QByteArray response = client.readSome(1, 10000);
    QVERIFY(!response.isEmpty());
    QElapsedTimer clock;
    clock.start();

    if (readEveryMs == 0) {
        // Not before the timeout, and soon after it.
        QTest::qWait(int(timeout.count()) / 2);
        QCOMPARE(HttpConnection::liveCount(), alive + 1);
        QTRY_COMPARE_WITH_TIMEOUT(HttpConnection::liveCount(), alive, 10000);
        const qint64 closedAfter = clock.elapsed();
        QVERIFY2(closedAfter >= timeout.count() && closedAfter < 3 * timeout.count() + 1000,
                 qPrintable(QStringLiteral("closed after %1 ms").arg(closedAfter)));
        response += client.readToEnd(10000);
        QVERIFY(client.closed());
        QVERIFY(bodyOf(response).size() < rangeSize);
        return;
    }
    while (clock.elapsed() < 4 * timeout.count()) {
        response += client.readSome(4096, 1000);
        ::usleep(useconds_t(readEveryMs * 1000));
    }
    QCOMPARE(HttpConnection::liveCount(), alive + 1);
    response += client.readToEnd(30000);
    QVERIFY(client.closed());
    QVERIFY2(headerOf(response).startsWith("HTTP/1.1 206 Partial Content\r\n"),
             headerOf(response).constData());
    QCOMPARE(bodyOf(response).size(), rangeSize);
    QFile movie(moviePath);
    QVERIFY(movie.open(QIODevice::ReadOnly));
    QVERIFY(movie.seek(first));
    QVERIFY(bodyOf(response) == movie.read(rangeSize));
}

void HttpHostileClientTest::ceilingReclaimsStalledAnswers()
{
    constexpr int ceiling = 6;
    ConnectionLimits limits;
    limits.maxConnections = ceiling;
    TcpServerThread local(torrents, sentCounter);
    // Neither the idle rule nor the send timeout closes anything while the test runs.
    QVERIFY(startServer(local, limits, HttpConnection::defaultIdleTimeout));
    const quint16 port = local.listeningPort();
    const int alive = HttpConnection::liveCount();
    const QByteArray rangeRequest = httpRequest(moviePathOf(), "Range: bytes=0-8388607\r\n");
    LogWatch reclaimed(QStringLiteral("for their clients to take bytes, to make room for new "
                                      "clients: (\\d+)"));

    // Clients that take the first bytes of their answers and then nothing fill the server.
    std::vector<std::unique_ptr<RawClient>> stalled;
    for (int i = 0; i < ceiling; ++i) {
        stalled.push_back(std::make_unique<RawClient>(port, 4096));
        stalled.back()->send(rangeRequest);
        QVERIFY(!stalled.back()->readSome(1, 10000).isEmpty());
        // Each stalls after the one before, a little apart.
        QTest::qWait(50);
    }
    QCOMPARE(HttpConnection::liveCount(), alive + ceiling);

    // A newcomer is served in the place of the answer stalled longest, and of no other; it
    // stays, and stalls in turn.
    stalled.push_back(std::make_unique<RawClient>(port, 4096));
    stalled.back()->send(rangeRequest);
    QVERIFY(!stalled.back()->readSome(1, 10000).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(endedByServer(stalled.front()->descriptor()), 10000);
    for (std::size_t i = 1; i < stalled.size(); ++i)
        QVERIFY2(!endedByServer(stalled[i]->descriptor()), qPrintable(QString::number(i)));
    // The next newcomer takes the place of the next one in the order they stalled, not of
    // the newcomer before, which stalled last.
    QCOMPARE(exchange(port, httpRequest("/")), badRequest);
    QTRY_VERIFY_WITH_TIMEOUT(endedByServer(stalled[1]->descriptor()), 10000);
    for (std::size_t i = 2; i < stalled.size(); ++i)
        QVERIFY2(!endedByServer(stalled[i]->descriptor()), qPrintable(QString::number(i)));
    QTRY_COMPARE_WITH_TIMEOUT(reclaimed.total(), qint64(2), 5000);
    stalled.clear();
    QTRY_COMPARE_WITH_TIMEOUT(HttpConnection::liveCount(), alive, 10000);
}

void HttpHostileClientTest::nonReadingCrowdWhileAPlayerDownloads()
{
    // Clients that ask for the movie and never read fill the server to its ceiling, each
    // within its address's share. Their answers are far larger than the system buffers.
    constexpr int crowdSize = 600;
    if (!raiseDescriptorLimit(originalLimit, rlim_t(highestDescriptor() + crowdSize + 256)))
        QSKIP("cannot raise the descriptor limit far enough for the crowd");
    ConnectionLimits limits;
    limits.maxConnections = crowdSize;
    TcpServerThread guarded(torrents, sentCounter);
    // Neither the idle rule nor the send timeout closes anything while the test runs.
    QVERIFY(startServer(guarded, limits, HttpConnection::defaultIdleTimeout));
    const quint16 port = guarded.listeningPort();
    const int alive = HttpConnection::liveCount();
    QVERIFY(headerOf(exchange(port, httpRequest(moviePathOf(), "Range: bytes=0-0\r\n")))
                .startsWith("HTTP/1.1 206"));
    RawClient player;
    CheckedDownload download(moviePath);
    QVERIFY(download.isReady());
    LogWatch reclaimed(QStringLiteral("for their clients to take bytes, to make room for new "
                                      "clients: (\\d+)"));
    const qint64 residentIdle = residentBytes();

    auto crowd = std::make_unique<HostileCrowd>(port, crowdSize, 4, std::chrono::milliseconds(200),
                                                HostileCrowd::Behaviour::NeverRead);
    QVERIFY(crowd->start(60000));
    qint64 residentPeak = residentIdle;
    // Until the crowd holds every place, and a while: the crowd opens again at once what
    // the server closes.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 30000 &&
           (HttpConnection::liveCount() < alive + crowdSize || settle.elapsed() < 2000)) {
        residentPeak = qMax(residentPeak, residentBytes());
        QTest::qWait(50);
    }
    const qint64 held = HttpConnection::liveCount() - alive;
    const qint64 residentHeld = residentBytes();

    QVERIFY(player.connectTo(port, "127.0.0.2"));
    const auto [firstByteMs, downloadMs, rightBytes] =
        playMovie(player, download, std::chrono::microseconds(0), 60000, residentPeak);
    crowd.reset();
    QTRY_COMPARE_WITH_TIMEOUT(HttpConnection::liveCount(), alive, 30000);
    const qint64 residentAfter = residentBytes();
    ::setrlimit(RLIMIT_NOFILE, &originalLimit);

    qInfo("%lld non-reading connections held: %lld bytes of resident memory each; player's "
          "first byte after %lld ms, whole movie in %lld ms; resident memory %lld KiB idle, "
          "%lld KiB at the peak, %lld KiB once the crowd has gone",
          held, held > 0 ? (residentHeld - residentIdle) / held : 0, firstByteMs, downloadMs,
          residentIdle / 1024, residentPeak / 1024, residentAfter / 1024);
    QCOMPARE(held, qint64(crowdSize));
    QVERIFY2(rightBytes,
             qPrintable(QStringLiteral("wrong bytes after %1").arg(download.bodyBytes())));
    QCOMPARE(download.responseHeader(), wholeMovieHeader());
    QCOMPARE(download.bodyBytes(), movieSize);
    QVERIFY2(firstByteMs >= 0 && firstByteMs < 2000,
             qPrintable(QStringLiteral("first byte after %1 ms").arg(firstByteMs)));
    QVERIFY(reclaimed.total() > 0);
    QVERIFY2(residentPeak < 2 * residentIdle + 64 * 1024 * 1024,
             qPrintable(QStringLiteral("resident memory %1 KiB at the peak, %2 KiB idle")
                            .arg(residentPeak / 1024)
                            .arg(residentIdle / 1024)));
    // What the crowd cost goes back to the system once it has gone.
    QVERIFY2(residentAfter < residentIdle + 16 * 1024 * 1024,
             qPrintable(QStringLiteral("resident memory %1 KiB after the crowd, %2 KiB idle")
                            .arg(residentAfter / 1024)
                            .arg(residentIdle / 1024)));
}

VEXO_TEST_MAIN(HttpHostileClientTest)
#include "HttpHostileClientTest.moc"
