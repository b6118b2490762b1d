// The HTTP server among clients that misbehave: thousands of connections that never send a
// byte, a client that dribbles its header, and so many connections that the process runs
// out of file descriptors. A well-behaved client must still get its bytes, memory must not
// grow with the crowd, and the server must recover once the crowd is gone.

#include "http/HttpConnection.h"
#include "http/TcpServerThread.h"

#include "RawClient.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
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

// Resident memory of this process (client and server side together), in bytes.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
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

private:
    QTemporaryDir dir;
    QString moviePath;
    TcpServerThread server;
    rlimit originalLimit{};
};

void HttpHostileClientTest::initTestCase()
{
    QVERIFY(dir.isValid());
    moviePath = dir.filePath(QStringLiteral("movie.mkv"));
    QVERIFY(writeRandomFile(moviePath, movieSize, 11));
    server.publishTorrent(movieHash, dir.filePath(QStringLiteral("movie.torrent")), moviePath);
    server.setIdleTimeout(idleTimeout);
    server.start("0", "localhost");
    QTRY_VERIFY_WITH_TIMEOUT(server.isRunning(), 10000);
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &originalLimit), 0);
}

void HttpHostileClientTest::cleanupTestCase()
{
    ::setrlimit(RLIMIT_NOFILE, &originalLimit);
}

void HttpHostileClientTest::idleCrowdAndSlowLorisDoNotHurtAStream()
{
    // Client and server live in this process: every connection costs two descriptors.
    const rlim_t needed = rlim_t(highestDescriptor() + 2 * (idleClientCount + 2) + 256);
    if (originalLimit.rlim_cur < needed) {
        rlimit raised = originalLimit;
        raised.rlim_cur = needed;
        raised.rlim_max = qMax(raised.rlim_max, needed);
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0)
            QSKIP("cannot raise the descriptor limit far enough for 2,000 connections");
    }
    const quint16 port = server.listeningPort();
    const int alive = HttpConnection::liveCount();
    const qint64 residentBefore = residentBytes();

    std::vector<std::unique_ptr<RawClient>> idle;
    idle.reserve(idleClientCount);
    for (int i = 0; i < idleClientCount; ++i) {
        idle.push_back(std::make_unique<RawClient>(port));
        QVERIFY2(idle.back()->isConnected(), qPrintable(QStringLiteral("idle client %1").arg(i)));
    }

    const QByteArray slowRequest = httpRequest("/" + movieHash + "/slow.mkv");
    RawClient slowLoris(port);
    QVERIFY(slowLoris.isConnected());
    int slowSent = 0;
    QElapsedTimer sinceSlowByte;
    sinceSlowByte.start();

    RawClient stream(port);
    QVERIFY(stream.isConnected());
    stream.send(httpRequest("/" + movieHash + "/movie.mkv"));

    // The stream is checked piece by piece against the file, in buffers allocated once, so
    // that the client's own memory does not count as the server's.
    QFile movie(moviePath);
    QVERIFY(movie.open(QIODevice::ReadOnly));
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    QByteArray expected(buffer.size(), Qt::Uninitialized);
    QByteArray header;
    bool headerDone = false;
    bool streamEnded = false;
    qint64 bodyReceived = 0;
    const auto checkBody = [&](const char *data, qint64 size) {
        if (!movie.seek(bodyReceived) || movie.read(expected.data(), size) != size ||
            std::memcmp(data, expected.constData(), size_t(size)) != 0)
            return false;
        bodyReceived += size;
        return true;
    };

    qint64 residentPeak = residentBefore;
    std::vector<bool> dropped(idle.size(), false);
    int droppedCount = 0;

    // The stream is read in paced steps so that it lasts about twice the idle limit and is
    // still running while the idle rule drops the crowd; every gap is far below the limit.
    const auto pause = std::chrono::duration_cast<std::chrono::microseconds>(
        2 * idleTimeout / (movieSize / buffer.size()));
    const QDeadlineTimer deadline(120000);
    while ((!streamEnded || droppedCount < idleClientCount) && !deadline.hasExpired()) {
        pollfd p{stream.descriptor(), POLLIN, 0};
        if (!streamEnded && ::poll(&p, 1, 50) > 0) {
            const ssize_t n = ::recv(stream.descriptor(), buffer.data(), size_t(buffer.size()), 0);
            const char *body = buffer.constData();
            qint64 bodySize = qMax<qint64>(n, 0);
            if (n <= 0) {
                streamEnded = true;
            } else if (!headerDone) {
                header.append(buffer.constData(), int(n));
                const int end = int(header.indexOf("\r\n\r\n"));
                headerDone = end >= 0;
                bodySize = headerDone ? header.size() - end - 4 : 0;
                body = buffer.constData() + n - bodySize;
                if (headerDone)
                    header.truncate(end + 4);
            }
            QVERIFY2(checkBody(body, bodySize),
                     qPrintable(QStringLiteral("wrong bytes after %1").arg(bodyReceived)));
            ::usleep(useconds_t(pause.count()));
        } else if (streamEnded) {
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
                                                    .arg(bodyReceived)
                                                    .arg(movieSize)
                                                    .arg(droppedCount)));
    QCOMPARE(header, "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(movieSize) +
                         "\r\nAccept-Ranges: bytes\r\nContent-Type: text/plain\r\n"
                         "Server: Nginx\r\nConnection: Close\r\n\r\n");
    QCOMPARE(bodyReceived, movieSize);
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
    crowd.push_back(std::make_unique<RawClient>(port));
    const bool warned = QTest::qWaitFor([] { return acceptWarnings.load() > 0; }, 10000);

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

VEXO_TEST_MAIN(HttpHostileClientTest)
#include "HttpHostileClientTest.moc"
