#include "http/HttpConnection.h"
#include "http/HttpTorrentFile.h"
#include "http/SentByteCounter.h"
#include "http/TcpServerThread.h"
#include "http/TorrentMap.h"

#include "PublishAsHashed.h"
#include "RawClient.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using vexo::test::readAll;
using vexo::test::writeRandomFile;

namespace {

// Keys the files are published under, each 40 hex digits. The missing hash is published but its
// files do not exist, while the unknown hash is never published at all; both must give the same
// 404. The last one is published only to the separate map of a single test, so the shared server
// must not know it.
const QByteArray movieHash = "0123456789ABCDEF0123456789ABCDEF01234567";
const QByteArray otherHash = "1111111111111111111111111111111111111111";
const QByteArray emptyHash = "2222222222222222222222222222222222222222";
const QByteArray missingHash = "3333333333333333333333333333333333333333";
const QByteArray bigHash = "4444444444444444444444444444444444444444";
const QByteArray changingHash = "5555555555555555555555555555555555555555";
const QByteArray unknownHash = "6666666666666666666666666666666666666666";
const QByteArray directoryHash = "8888888888888888888888888888888888888888";
const QByteArray pipeHash = "9999999999999999999999999999999999999999";
const QByteArray ownHash = "ABCDEF0123456789ABCDEF0123456789ABCDEF01";

// Larger than one body chunk and not a multiple of it.
constexpr qint64 movieSize = 1024 * 1024 + 123;
// Far more than the socket buffers of both ends can hold.
constexpr qint64 bigSize = 24 * 1024 * 1024;
// The main server's I/O loops, more than one whatever the machine.
constexpr int testLoopCount = 3;

// Compared whole with what the server sends, so field order, spacing and the differing Server
// values all matter. Unlike the headers built below, the two error answers carry no Accept-Ranges
// or Connection field.
const QByteArray badRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 89\r\nContent-Type: text/html\r\nServer: "
    "Nginx\r\n\r\n<html><head><title>Bad Request</title></head><body><h1>400 Bad "
    "Request</h1></body></html>";
const QByteArray notFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 85\r\nContent-Type: text/html\r\nServer: "
    "Microsoft-IIS/6.0\r\n\r\n<html><head><title>Not Found</title></head><body><h1>404 Not "
    "Found</h1></body></html>";

// Header of a full answer, for content and metadata alike. The expected response is this plus
// exactly length bytes; for an empty file it is the header alone.
QByteArray okHeader(qint64 length)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(length) +
           "\r\nAccept-Ranges: bytes\r\nContent-Type: text/plain\r\nServer: Nginx\r\n"
           "Connection: Close\r\n\r\n";
}

// Both ends are inclusive, as in the Range field, hence the + 1: first 5000 and last 5099 give a
// Content-Length of 100. The number after the slash is the size of the whole file, not of the
// part.
QByteArray partialHeader(qint64 first, qint64 last, qint64 size)
{
    return "HTTP/1.1 206 Partial Content\r\nContent-Length: " +
           QByteArray::number(last - first + 1) + "\r\nContent-Range: bytes " +
           QByteArray::number(first) + '-' + QByteArray::number(last) + '/' +
           QByteArray::number(size) +
           "\r\nAccept-Ranges: bytes\r\nContent-Type: text/plain\r\nServer: Nginx\r\n"
           "Connection: Close\r\n\r\n";
}

// This is the complete expected answer, since the length is 0. The star stands where a range would
// be, and the size tells the client what it could have asked for.
QByteArray unsatisfiableHeader(qint64 size)
{
    return "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nContent-Range: bytes */" +
           QByteArray::number(size) +
           "\r\nAccept-Ranges: bytes\r\nContent-Type: text/plain\r\nServer: Nginx\r\n"
           "Connection: Close\r\n\r\n";
}

// Binding with sin_port left at zero makes the system choose a port, which getsockname then reads
// back. The socket is closed before returning so that a server under test can bind the same
// number.
quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    // The address holds the port in network byte order; the tests need it as an ordinary number to
    // print and compare.
    return ntohs(address.sin_port);
}

// Atomic because a message handler runs on the thread that logs the message, while the test polls
// the flag from its own thread.
std::atomic<bool> acceptWarningSeen{false};
QtMessageHandler previousHandler = nullptr;

// Only notes the warning and then passes every message on, so test output stays complete while
// this handler is installed.
void watchAcceptWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.contains(QLatin1String("cannot accept")))
        acceptWarningSeen = true;
    previousHandler(type, context, text);
}

// Changes a movie on disk the way the change names it: "truncate" (to truncatedSize),
// "replace" (by renaming a new file of replacementSize over it), "delete", or otherwise
// rewrites its bytes in place. Returns false when the change could not be made.
bool changeFile(const QString &file, const QString &change, qint64 truncatedSize,
                qint64 replacementSize, quint32 seed)
{
    if (change == QLatin1String("truncate"))
        return QFile::resize(file, truncatedSize);
    if (change == QLatin1String("replace")) {
        const QString replacement = file + QLatin1String(".replacement");
        return writeRandomFile(replacement, replacementSize, seed) &&
               ::rename(QFile::encodeName(replacement).constData(),
                        QFile::encodeName(file).constData()) == 0;
    }
    if (change == QLatin1String("delete"))
        return QFile::remove(file);
    if (change == QLatin1String("touch")) {
        // Same bytes, a later modification time: another version all the same.
        QFile touched(file);
        return touched.open(QIODevice::ReadWrite) &&
               touched.setFileTime(QFileInfo(file).lastModified().addSecs(5),
                                   QFileDevice::FileModificationTime);
    }
    QFile out(file);
    if (!out.open(QIODevice::ReadWrite))
        return false;
    QByteArray other = out.readAll();
    for (char &c : other)
        c = char(~c);
    return out.seek(0) && out.write(other) == other.size();
}

} // namespace

class HttpServerTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void requests_data();
    void requests();
    void sentBytesCountsBodyOnly();
    void clientsAtOnceAcrossLoops();
    void registrationsAreKept();
    void catalogueHoldsEachRootOnce();
    void serverKeepsToItsOwnersMapAndCounter();
    void idleClientDropped_data();
    void idleClientDropped();
    void slowReaderDropped();
    void requestInPiecesThenAnswerThroughSmallWindow();
    void clientGoneWhileSentFromFile();
    void fileChangedWhileServed_data();
    void fileChangedWhileServed();
    void fileChangedBetweenRequests_data();
    void fileChangedBetweenRequests();
    void onlyTheHashedFileIsServed_data();
    void onlyTheHashedFileIsServed();
    void startStopRestart();
    void portText_data();
    void portText();
    void portTaken();
    void noPortMappingOnLoopback();
    void acceptSurvivesDescriptorExhaustion();

private:
    QString path(const QString &name) const { return dir.filePath(name); }
    void startShortIdleServer();

    // How often the map reported each hash's movie changed.
    int changesReported(const QByteArray &hash)
    {
        const std::lock_guard<std::mutex> lock(changesMutex);
        return changes.value(hash.toUpper());
    }

    QTemporaryDir dir;
    std::mutex changesMutex;
    QHash<QByteArray, int> changes;
    QByteArray movie;
    QByteArray torrent;
    QByteArray otherTorrent;
    // Shared by every server of the test, as the program's servers share the program's.
    TorrentMap torrents;
    SentByteCounter sentCounter;
    // Must stay below the map and the counter. Members are destroyed in reverse order, so the
    // servers, which use both, go first.
    TcpServerThread server{torrents, sentCounter};
    // Drops idle clients, and answers not taken, after a fraction of a second.
    TcpServerThread shortIdleServer{torrents, sentCounter};
};

void HttpServerTest::initTestCase()
{
    QVERIFY(dir.isValid());
    torrents.setChangeHandler([this](const big_number &hash) {
        const std::lock_guard<std::mutex> lock(changesMutex);
        ++changes[hashToHex(hash).toLatin1()];
    });
    QVERIFY(writeRandomFile(path("movie.mkv"), movieSize, 1));
    QVERIFY(writeRandomFile(path("other.mkv"), 5000, 2));
    QVERIFY(writeRandomFile(path("movie.torrent"), 700, 3));
    QVERIFY(writeRandomFile(path("other.torrent"), 300, 4));
    QVERIFY(writeRandomFile(path("empty.mkv"), 0, 5));
    QVERIFY(writeRandomFile(path("big.mkv"), bigSize, 6));
    movie = readAll(path("movie.mkv"));
    torrent = readAll(path("movie.torrent"));
    otherTorrent = readAll(path("other.torrent"));

    publishAsHashed(server, movieHash, path("movie.torrent"), path("movie.mkv"));
    publishAsHashed(server, otherHash, path("other.torrent"), path("other.mkv"));
    publishAsHashed(server, emptyHash, path("missing.torrent"), path("empty.mkv"));
    publishAsHashed(server, missingHash, path("missing.torrent"), path("missing.mkv"));
    publishAsHashed(server, bigHash, path("big.torrent"), path("big.mkv"));
    publishAsHashed(server, changingHash, path("changing.torrent"), path("changing.mkv"));
    QVERIFY(QDir(dir.path()).mkdir("directory.mkv"));
    QCOMPARE(::mkfifo(QFile::encodeName(path("pipe.mkv")).constData(), 0600), 0);
    publishAsHashed(server, directoryHash, path("directory.mkv"), path("directory.mkv"));
    publishAsHashed(server, pipeHash, path("pipe.mkv"), path("pipe.mkv"));

    // Several loops on any machine, so that every case here also runs with the clients
    // spread over threads.
    server.setLoopCount(testLoopCount);
    server.start("0");
    QTRY_VERIFY_WITH_TIMEOUT(server.isRunning(), 10000);
    QVERIFY(server.listeningPort() != 0);
}

void HttpServerTest::requests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("packetSize");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray link = "/" + movieHash + "/movie.mkv";
    const qint64 size = movieSize;
    const QByteArray whole = okHeader(size) + movie;
    auto range = [&](qint64 first, qint64 last) {
        return partialHeader(first, last, size) + movie.mid(first, last - first + 1);
    };

    QTest::newRow("whole file") << httpRequest(link) << 0 << whole;
    QTest::newRow("bytes=0-") << httpRequest(link, "Range: bytes=0-\r\n") << 0
                              << range(0, size - 1);
    QTest::newRow("100 bytes at 5000")
        << httpRequest(link, "Range: bytes=5000-5099\r\n") << 0 << range(5000, 5099);
    QTest::newRow("bytes=1000-") << httpRequest(link, "Range: bytes=1000-\r\n") << 0
                                 << range(1000, size - 1);
    QTest::newRow("last byte only")
        << httpRequest(link, "Range: bytes=" + QByteArray::number(size - 1) + "-\r\n") << 0
        << range(size - 1, size - 1);
    QTest::newRow("suffix range is the whole file")
        << httpRequest(link, "Range: bytes=-500\r\n") << 0 << whole;
    QTest::newRow("other unit is the whole file")
        << httpRequest(link, "Range: items=0-5\r\n") << 0 << whole;
    QTest::newRow("two ranges are the whole file")
        << httpRequest(link, "Range: bytes=0-1,5-6\r\n") << 0 << whole;
    QTest::newRow("two long ranges are the whole file")
        << httpRequest(link, "Range: bytes=0-1023,4096-8191\r\n") << 0 << whole;
    QTest::newRow("a range that is not a number is the whole file")
        << httpRequest(link, "Range: bytes=5-+9\r\n") << 0 << whole;
    QTest::newRow("end past the last byte is clamped")
        << httpRequest(link, "Range: bytes=1000-999999999\r\n") << 0 << range(1000, size - 1);
    QTest::newRow("end before start is the whole file")
        << httpRequest(link, "Range: bytes=5000-100\r\n") << 0 << whole;
    QTest::newRow("start at the end")
        << httpRequest(link, "Range: bytes=" + QByteArray::number(size) + "-\r\n") << 0
        << unsatisfiableHeader(size);
    QTest::newRow("start past the end") << httpRequest(link, "Range: bytes=99999999-100000000\r\n")
                                        << 0 << unsatisfiableHeader(size);
    QTest::newRow("one byte per packet")
        << httpRequest(link, "Range: bytes=5000-5099\r\n") << 1 << range(5000, 5099);
    QTest::newRow("POST with its body")
        << httpRequest(link, "Content-Length: 3\r\n", "POST") + "abc" << 0 << whole;
    QTest::newRow("POST body in small packets")
        << httpRequest(link, "Content-Length: 3\r\n", "POST") + "abc" << 7 << whole;
    QTest::newRow("lower-case hex and a longer run")
        << httpRequest("/" + movieHash.toLower() + "Zz_9/x") << 0 << whole;
    QTest::newRow("spoofed routing fields")
        << httpRequest(link, "torrent: " + otherHash + "\r\noffset1: 10\r\noffset2: 20\r\n") << 0
        << whole;

    QTest::newRow("metadata") << httpRequest("/" + movieHash + "/TORRENT") << 0
                              << okHeader(torrent.size()) + torrent;
    QTest::newRow("metadata in lower-case hex")
        << httpRequest("/" + movieHash.toLower() + "/TORRENT") << 0
        << okHeader(torrent.size()) + torrent;
    QTest::newRow("metadata ignores Range")
        << httpRequest("/" + movieHash + "/TORRENT", "Range: bytes=10-20\r\n") << 0
        << okHeader(torrent.size()) + torrent;
    QTest::newRow("metadata with spoofed torrent field")
        << httpRequest("/" + otherHash + "/TORRENT", "torrent: " + movieHash + "\r\n") << 0
        << okHeader(otherTorrent.size()) + otherTorrent;
    QTest::newRow("lower-case ending is content") << httpRequest("/" + otherHash + "/torrent") << 0
                                                  << okHeader(5000) + readAll(path("other.mkv"));

    // Ranges around the lengths at which a body goes in pieces straight from the file, and
    // across the pieces' ends, at offsets on no page boundary.
    const QByteArray big = readAll(path("big.mkv"));
    const qint64 chunk = HttpTorrentFile::bodyChunkSize;
    const qint64 piece = HttpTorrentFile::pieceSize;
    const qint64 lastPiece = HttpTorrentFile::lastPieceSize;
    const struct
    {
        const char *name;
        qint64 first;
        qint64 length;
    } bigRanges[] = {
        {"longest range copied whole", 4095, chunk},
        {"shortest range in pieces", 4097, chunk + 1},
        {"one piece and the last", 12345, piece + lastPiece},
        {"one byte past the first piece", 12345, piece + lastPiece + 1},
        {"several pieces", 1000001, 3 * piece + lastPiece - 7},
        {"to the end of the file", bigSize - 2 * piece - 77, 2 * piece + 77},
    };
    for (const auto &r : bigRanges) {
        const qint64 last = r.first + r.length - 1;
        QTest::addRow("big file: %s", r.name)
            << httpRequest("/" + bigHash + "/big.mkv",
                           "Range: bytes=" + QByteArray::number(r.first) + '-' +
                               QByteArray::number(last) + "\r\n")
            << 0 << partialHeader(r.first, last, bigSize) + big.mid(r.first, r.length);
    }
    QTest::newRow("big file: whole")
        << httpRequest("/" + bigHash + "/big.mkv") << 0 << okHeader(bigSize) + big;

    QTest::newRow("empty file") << httpRequest("/" + emptyHash + "/e") << 0 << okHeader(0);
    QTest::newRow("empty file with a range")
        << httpRequest("/" + emptyHash + "/e", "Range: bytes=0-\r\n") << 0
        << unsatisfiableHeader(0);
    QTest::newRow("unknown hash") << httpRequest("/" + unknownHash + "/m") << 0 << notFound;
    QTest::newRow("unknown hash metadata")
        << httpRequest("/" + unknownHash + "/TORRENT") << 0 << notFound;
    QTest::newRow("missing movie file") << httpRequest("/" + missingHash + "/m") << 0 << notFound;
    QTest::newRow("missing torrent file")
        << httpRequest("/" + missingHash + "/TORRENT") << 0 << notFound;
    QTest::newRow("movie path is a directory")
        << httpRequest("/" + directoryHash + "/m") << 0 << notFound;
    QTest::newRow("metadata path is a directory")
        << httpRequest("/" + directoryHash + "/TORRENT") << 0 << notFound;
    QTest::newRow("movie path is a pipe") << httpRequest("/" + pipeHash + "/m") << 0 << notFound;
    QTest::newRow("metadata path is a pipe")
        << httpRequest("/" + pipeHash + "/TORRENT") << 0 << notFound;
    QTest::newRow("run that is not hex") << httpRequest("/" + QByteArray(40, 'z')) << 0 << notFound;
    QTest::newRow("root") << httpRequest("/") << 0 << badRequest;
    QTest::newRow("39 characters")
        << httpRequest("/" + movieHash.left(39) + "/m") << 0 << badRequest;

    // A request that fills the server's first read exactly, then bytes the server never
    // reads: closing over unread bytes resets the connection, and the answer must have left
    // whole before that.
    const QByteArray rangeField = "Range: bytes=5000-5099\r\n";
    const int padLength = HttpConnection::receiveBufferSize -
                          int(httpRequest(link, rangeField + "X-Pad: \r\n").size());
    const QByteArray fillsFirstRead =
        httpRequest(link, rangeField + "X-Pad: " + QByteArray(padLength, 'a') + "\r\n");
    QTest::newRow("bytes left unread after the request")
        << fillsFirstRead + QByteArray(64 * 1024, 'j') << 0 << range(5000, 5099);
    QTest::newRow("two requests in one packet")
        << httpRequest(link) + httpRequest(link) << 0 << QByteArray();
    QTest::newRow("POST body too long")
        << httpRequest(link, "Content-Length: 3\r\n", "POST") + "abcd" << 0 << QByteArray();
    QTest::newRow("bad request line") << QByteArray("GET\r\n\r\n") << 0 << QByteArray();
    QTest::newRow("header line without colon")
        << httpRequest(link, "Range bytes=0-\r\n") << 0 << QByteArray();
    QTest::newRow("oversized header")
        << httpRequest(link, "X-Pad: " + QByteArray(9000, 'a') + "\r\n") << 0 << QByteArray();
    QTest::newRow("large header under the bound")
        << httpRequest(link, "X-Pad: " + QByteArray(7000, 'a') + "\r\n") << 0 << whole;

    // HEAD gets the status line and header fields a GET gets, byte for byte, and no body.
    const struct
    {
        const char *name;
        QByteArray path;
        QByteArray fields;
        QByteArray getAnswer;
    } heads[] = {
        {"movie", link, {}, whole},
        {"range", link, "Range: bytes=5000-5099\r\n", range(5000, 5099)},
        {"open range", link, "Range: bytes=1000-\r\n", range(1000, size - 1)},
        {"range past the end", link, "Range: bytes=99999999-\r\n", unsatisfiableHeader(size)},
        {"range long enough for pieces", "/" + bigHash + "/big.mkv", "Range: bytes=5-\r\n",
         partialHeader(5, bigSize - 1, bigSize)},
        {"empty file", "/" + emptyHash + "/e", {}, okHeader(0)},
        {"metadata", "/" + movieHash + "/TORRENT", {}, okHeader(torrent.size()) + torrent},
        {"unknown hash", "/" + unknownHash + "/m", {}, notFound},
        {"unknown hash metadata", "/" + unknownHash + "/TORRENT", {}, notFound},
        {"root", "/", {}, badRequest},
    };
    for (const auto &head : heads)
        QTest::addRow("HEAD %s", head.name)
            << httpRequest(head.path, head.fields, "HEAD") << 0 << headerOf(head.getAnswer);
}

// Reads until the connection ends and insists that the server closed it. The checks go from header
// to body length to the full bytes, so a failure first shows the small part that differs instead
// of a megabyte of data.
void HttpServerTest::requests()
{
    QFETCH(QByteArray, request);
    QFETCH(int, packetSize);
    QFETCH(QByteArray, expected);

    RawClient client(server.listeningPort());
    QVERIFY(client.isConnected());
    client.send(request, packetSize);
    const QByteArray response = client.readToEnd();
    QVERIFY2(client.closed(), "the server keeps the connection open");
    QCOMPARE(headerOf(response), headerOf(expected));
    QCOMPARE(bodyOf(response).size(), bodyOf(expected).size());
    QVERIFY(response == expected);
}

void HttpServerTest::sentBytesCountsBodyOnly()
{
    const quint16 port = server.listeningPort();
    const quint64 before = server.sentBytes();
    QCOMPARE(bodyOf(exchange(port, httpRequest("/" + movieHash + "/m"))).size(), movieSize);
    QCOMPARE(bodyOf(exchange(port, httpRequest("/" + movieHash + "/m", "Range: bytes=5-104\r\n")))
                 .size(),
             100);
    QCOMPARE(exchange(port, httpRequest("/" + movieHash + "/TORRENT")),
             okHeader(torrent.size()) + torrent);
    QCOMPARE(exchange(port, httpRequest("/" + unknownHash + "/m")), notFound);
    QCOMPARE(exchange(port, httpRequest("/")), badRequest);
    QCOMPARE(exchange(port, httpRequest("/" + movieHash + "/m", QByteArray(), "HEAD")),
             okHeader(movieSize));
    QCOMPARE(server.sentBytes() - before, quint64(movieSize + 100));
}

void HttpServerTest::clientsAtOnceAcrossLoops()
{
    // Clients on threads of their own, each asking for ranges of both movies over fresh
    // connections: every answer must be whole and right, and the counters must add up,
    // whichever loop served it.
    const quint16 port = server.listeningPort();
    const quint64 before = server.sentBytes();
    constexpr int clients = 8;
    constexpr int requestsEach = 40;
    const QByteArray other = readAll(path("other.mkv"));
    std::atomic<int> wrong{0};
    std::atomic<qint64> bodyBytes{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            for (int i = 0; i < requestsEach; ++i) {
                const bool big = (c + i) % 2 == 0;
                const QByteArray &content = big ? movie : other;
                const qint64 first = (qint64(c) * 7919 + i * 104729) % (content.size() - 1);
                const qint64 last = std::min<qint64>(content.size() - 1, first + 64 * 1024 + i);
                const QByteArray response =
                    exchange(port, httpRequest("/" + (big ? movieHash : otherHash) + "/m",
                                               "Range: bytes=" + QByteArray::number(first) + '-' +
                                                   QByteArray::number(last) + "\r\n"));
                if (response != partialHeader(first, last, content.size()) +
                                    content.mid(first, last - first + 1))
                    ++wrong;
                bodyBytes += last - first + 1;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(wrong.load(), 0);
    QCOMPARE(server.sentBytes() - before, quint64(bodyBytes.load()));
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 10000);
}

void HttpServerTest::registrationsAreKept()
{
    const QByteArray hash = "7777777777777777777777777777777777777777";
    QVERIFY(writeRandomFile(path("late.mkv"), 3000, 8));
    // Registered through a server that never ran: the registry belongs to the servers' owner.
    {
        TcpServerThread stopped(torrents, sentCounter);
        publishAsHashed(stopped, hash.toLower(), path("movie.torrent"), path("late.mkv"));
    }
    // A second registration of the same hash keeps the first paths.
    publishAsHashed(server, hash, path("other.torrent"), path("movie.mkv"));

    const quint16 port = server.listeningPort();
    QCOMPARE(exchange(port, httpRequest("/" + hash + "/late.mkv")),
             okHeader(3000) + readAll(path("late.mkv")));
    QCOMPARE(exchange(port, httpRequest("/" + hash + "/TORRENT")),
             okHeader(torrent.size()) + torrent);
}

void HttpServerTest::catalogueHoldsEachRootOnce()
{
    // A hundred thousand movies in a thousand directories: each directory's encoded path is
    // held once for its movies, and each movie's without spare room, whatever the order.
    TorrentMap catalogue;
    const struct
    {
        char digit;
        QString root;
    } movies[] = {{'1', "/films/a"}, {'2', "/films/a"}, {'3', "/films/b"}, {'4', "/films/a"}};
    for (const auto &movie : movies)
        catalogue.add(QString(40, QLatin1Char(movie.digit)), path("movie.torrent"),
                      movie.root + QStringLiteral("/m%1.mkv").arg(movie.digit), movie.root,
                      FileVersion());
    const auto movieOf = [&](char digit) {
        return catalogue.movie(hexToHash(QString(40, QLatin1Char(digit))));
    };
    for (const auto &movie : movies) {
        const auto published = movieOf(movie.digit);
        QVERIFY(published);
        QCOMPARE(published->encodedRoot(), QFile::encodeName(movie.root));
        QCOMPARE(published->encodedPath(),
                 QFile::encodeName(movie.root + QStringLiteral("/m%1.mkv").arg(movie.digit)));
        QCOMPARE(published->encodedPath().capacity(), published->encodedPath().size());
    }
    QCOMPARE(movieOf('1')->encodedRoot().constData(), movieOf('2')->encodedRoot().constData());
    QVERIFY(movieOf('3')->encodedRoot().constData() != movieOf('2')->encodedRoot().constData());
}

void HttpServerTest::serverKeepsToItsOwnersMapAndCounter()
{
    // A server of another owner serves only what was published to it, and counts only the
    // bytes it sent itself.
    TorrentMap ownTorrents;
    SentByteCounter ownCounter;
    TcpServerThread own(ownTorrents, ownCounter);
    publishAsHashed(own, ownHash, path("other.torrent"), path("other.mkv"));
    own.start("0");
    QTRY_VERIFY_WITH_TIMEOUT(own.isRunning(), 10000);

    const quint64 before = server.sentBytes();
    QCOMPARE(exchange(own.listeningPort(), httpRequest("/" + ownHash + "/m")),
             okHeader(5000) + readAll(path("other.mkv")));
    QCOMPARE(exchange(own.listeningPort(), httpRequest("/" + movieHash + "/m")), notFound);
    QCOMPARE(exchange(server.listeningPort(), httpRequest("/" + ownHash + "/m")), notFound);
    QCOMPARE(own.sentBytes(), quint64(5000));
    QCOMPARE(server.sentBytes(), before);
    // Each answer is counted once, under its status, by the server that gave it.
    const std::map<int, quint64> expected{{200, 1}, {404, 1}};
    QCOMPARE(ownCounter.responses(), expected);
}

void HttpServerTest::startShortIdleServer()
{
    if (shortIdleServer.isRunning())
        return;
    shortIdleServer.setIdleTimeout(std::chrono::milliseconds(300));
    // Answers the client takes nothing of are given as little.
    ConnectionLimits limits;
    limits.sendTimeout = std::chrono::milliseconds(300);
    shortIdleServer.setConnectionLimits(limits);
    shortIdleServer.start("0");
    QTRY_VERIFY_WITH_TIMEOUT(shortIdleServer.isRunning(), 10000);
}

void HttpServerTest::idleClientDropped_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("silent client") << QByteArray();
    // One complete line, but without the empty line that ends a header, so the server goes on
    // waiting for more until the idle timeout strikes.
    QTest::newRow("unfinished header") << QByteArray("GET /" + movieHash + " HTTP/1.1\r\n");
}

void HttpServerTest::idleClientDropped()
{
    QFETCH(QByteArray, sent);
    startShortIdleServer();
    // The count covers the whole process, not one server, so the test waits for it to return to
    // this value instead of to zero.
    const int alive = HttpConnection::liveCount();

    RawClient client(shortIdleServer.listeningPort());
    client.send(sent);
    QCOMPARE(client.readToEnd(), QByteArray());
    QVERIFY(client.closed());
    QTRY_COMPARE_WITH_TIMEOUT(HttpConnection::liveCount(), alive, 10000);
}

void HttpServerTest::slowReaderDropped()
{
    startShortIdleServer();
    const int alive = HttpConnection::liveCount();

    RawClient client(shortIdleServer.listeningPort(), 4096);
    client.send(httpRequest("/" + bigHash + "/big.mkv"));
    // Receiving something proves that the answer has begun. The drop awaited below is then caused
    // by a stalled send and not by a request that never came.
    QByteArray received = client.readSome(1000);
    QVERIFY(!received.isEmpty());
    // The client takes nothing more; the server must give up on it.
    QTRY_COMPARE_WITH_TIMEOUT(HttpConnection::liveCount(), alive, 20000);

    // Whatever the system had already buffered can still be read after the drop. It must be an
    // intact beginning of the movie, and shorter than the whole.
    received += client.readToEnd();
    QVERIFY(client.closed());
    QCOMPARE(headerOf(received), okHeader(bigSize));
    const QByteArray body = bodyOf(received);
    QVERIFY(body.size() < bigSize);
    QVERIFY(readAll(path("big.mkv")).startsWith(body));
}

void HttpServerTest::requestInPiecesThenAnswerThroughSmallWindow()
{
    // The connection first waits for the rest of its request, then, with a client that
    // takes a few kilobytes at a time, for room to send each part of an answer larger than
    // what the system buffers.
    RawClient client(server.listeningPort(), 4096);
    const QByteArray request = httpRequest("/" + bigHash + "/big.mkv");
    client.send(request.left(10));
    // Gives the first ten bytes time to arrive and be read on their own; sent back to back, the
    // two pieces could reach the server as one.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    client.send(request.mid(10));
    const QByteArray received = client.readToEnd();
    QVERIFY(client.closed());
    QCOMPARE(headerOf(received), okHeader(bigSize));
    QVERIFY(bodyOf(received) == readAll(path("big.mkv")));
}

void HttpServerTest::clientGoneWhileSentFromFile()
{
    // Clients that half-close, take a little of a long answer and then reset: the system
    // reports the next send from the file to the gone client as a broken pipe, which must
    // end that answer and nothing else.
    const QByteArray request = httpRequest("/" + bigHash + "/big.mkv");
    for (int i = 0; i < 8; ++i) {
        RawClient client(server.listeningPort(), 4096);
        client.send(request);
        QCOMPARE(::shutdown(client.descriptor(), SHUT_WR), 0);
        QVERIFY(!client.readSome(1000).isEmpty());
        const linger reset{1, 0};
        QCOMPARE(::setsockopt(client.descriptor(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    }
    const QByteArray ranged = httpRequest("/" + bigHash + "/big.mkv", "Range: bytes=10-19\r\n");
    QCOMPARE(exchange(server.listeningPort(), ranged),
             partialHeader(10, 19, bigSize) + readAll(path("big.mkv")).mid(10, 10));
}

void HttpServerTest::fileChangedWhileServed_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("truncated") << "truncate";
    QTest::newRow("replaced") << "replace";
    QTest::newRow("deleted") << "delete";
    QTest::newRow("rewritten in place") << "rewrite";
    QTest::newRow("touched") << "touch";
}

void HttpServerTest::fileChangedWhileServed()
{
    QFETCH(QString, change);
    const QString file = path("changing.mkv");
    QVERIFY(writeRandomFile(file, bigSize, 9));
    publishAsHashed(server, changingHash, path("changing.torrent"), file);
    const QByteArray original = readAll(file);

    RawClient client(server.listeningPort(), 4096);
    client.send(httpRequest("/" + changingHash + "/changing.mkv"));
    QByteArray received;
    while (received.size() < 100000 && !client.closed())
        received += client.readSome(65536);
    QVERIFY(!client.closed());

    // Cut inside the bytes that are on their way to the client and not on a page boundary:
    // the system clears the rest of that page, which must never reach the client.
    const qint64 truncatedSize = received.size() + 20007;
    const qint64 takenBeforeChange = received.size() - headerOf(received).size();
    QVERIFY(changeFile(file, change, truncatedSize, 2 * 1024 * 1024, 10));

    received += client.readToEnd();
    QVERIFY(client.closed());
    QCOMPARE(headerOf(received), okHeader(bigSize));
    const QByteArray body = bodyOf(received);
    QVERIFY2(body.size() < bigSize, "the response was not cut short");
    // Cut soon after the change, not only before the end: no more follows than the
    // system's buffers and a piece in progress hold.
    QVERIFY2(
        body.size() < takenBeforeChange + 4 * HttpTorrentFile::pieceSize + 4 * 1024 * 1024,
        qPrintable(
            QStringLiteral("%1 bytes sent after the change").arg(body.size() - takenBeforeChange)));
    if (change == QLatin1String("truncate") || change == QLatin1String("rewrite")) {
        // The bytes the system was sending straight from the file when it changed in place
        // may show the change; each is the original byte or what the change made of it.
        for (qint64 i = 0; i < body.size(); ++i) {
            const char was = original.at(i);
            const char made = change == QLatin1String("rewrite") ? char(~was) : '\0';
            if (body.at(i) != was && (body.at(i) != made || i < takenBeforeChange))
                QFAIL(qPrintable(QStringLiteral("byte %1 is of no version").arg(i)));
        }
    } else {
        QVERIFY2(original.startsWith(body), "bytes of another version were sent");
    }

    // The next request finds another file than the one hashed: nothing is served, until it
    // is hashed again, and then as it is now.
    const QByteArray request = httpRequest("/" + changingHash + "/c");
    QCOMPARE(exchange(server.listeningPort(), request), notFound);
    publishAsHashed(server, changingHash, path("changing.torrent"), file);
    const QByteArray now = readAll(file);
    const QByteArray next = exchange(server.listeningPort(), request);
    if (change == QLatin1String("delete"))
        QCOMPARE(next, notFound);
    else
        QVERIFY(next == okHeader(now.size()) + now);
    if (change == QLatin1String("truncate"))
        QCOMPARE(now, original.left(truncatedSize));
}

void HttpServerTest::fileChangedBetweenRequests_data()
{
    // The server may keep a movie open from one request to the next: every change made in
    // between must show in the next answer as if the file had been opened anew, which
    // finds another file than the one hashed.
    QTest::addColumn<QString>("change");
    QTest::addColumn<qint64>("newSize");
    // The request is for bytes 5000 to 5099 of a file of 65536 bytes, and the sizes are chosen
    // around it: 1000 and 3000 end before it, 5050 ends within it, and the others cover it. For a
    // rewrite the size must equal the original 65536, as the content changes in place.
    QTest::newRow("truncated before the range") << "truncate" << qint64(1000);
    QTest::newRow("truncated inside the range") << "truncate" << qint64(5050);
    QTest::newRow("grown") << "truncate" << qint64(200000);
    QTest::newRow("replaced") << "replace" << qint64(70000);
    QTest::newRow("replaced by a shorter one") << "replace" << qint64(3000);
    QTest::newRow("deleted") << "delete" << qint64(0);
    QTest::newRow("rewritten in place") << "rewrite" << qint64(65536);
}

void HttpServerTest::fileChangedBetweenRequests()
{
    QFETCH(QString, change);
    QFETCH(qint64, newSize);
    const QString file = path("changing.mkv");
    QVERIFY(writeRandomFile(file, 65536, 21));
    publishAsHashed(server, changingHash, path("changing.torrent"), file);
    const QByteArray request = httpRequest("/" + changingHash + "/c", "Range: bytes=5000-5099\r\n");
    const QByteArray original = readAll(file);
    QCOMPARE(exchange(server.listeningPort(), request),
             partialHeader(5000, 5099, original.size()) + original.mid(5000, 100));

    QVERIFY(changeFile(file, change, newSize, newSize, 22));
    // Not the file that was hashed any more: nothing is served until it is hashed again.
    QCOMPARE(exchange(server.listeningPort(), request), notFound);
    publishAsHashed(server, changingHash, path("changing.torrent"), file);

    const QByteArray answer = exchange(server.listeningPort(), request);
    if (change == QLatin1String("delete")) {
        QCOMPARE(answer, notFound);
        return;
    }
    const QByteArray now = readAll(file);
    QCOMPARE(now.size(), newSize);
    if (now.size() <= 5000) {
        QCOMPARE(answer, unsatisfiableHeader(now.size()));
    } else {
        const qint64 last = qMin(qint64(5099), qint64(now.size()) - 1);
        QCOMPARE(answer, partialHeader(5000, last, now.size()) + now.mid(5000, last - 4999));
    }
}

void HttpServerTest::onlyTheHashedFileIsServed_data()
{
    // What takes the place of the published movie films/sub/a.mkv: a link to a file outside
    // (the admin token, say), another file renamed over it, or a link in place of the
    // directory it lies in. Size alone must not let any of them through.
    QTest::addColumn<QString>("swap");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("servedOnceHashed");
    QTest::newRow("link to a secret") << "link" << qint64(64) << false;
    QTest::newRow("link to a secret of the movie's length") << "link" << qint64(70000) << false;
    QTest::newRow("another file renamed over it") << "rename" << qint64(3000) << true;
    QTest::newRow("another file of its length renamed over it")
        << "rename" << qint64(70000) << true;
    QTest::newRow("its directory a link to a copy") << "directory" << qint64(70000) << false;
}

void HttpServerTest::onlyTheHashedFileIsServed()
{
    QFETCH(QString, swap);
    QFETCH(qint64, size);
    QFETCH(bool, servedOnceHashed);
    const QByteArray hash =
        QCryptographicHash::hash(QTest::currentDataTag(), QCryptographicHash::Sha1).toHex();
    const QString root = path(QStringLiteral("swap/%1/films").arg(QTest::currentDataTag()));
    const QString outside = path(QStringLiteral("swap/%1/private").arg(QTest::currentDataTag()));
    const QString film = root + QStringLiteral("/sub/a.mkv");
    QVERIFY(writeRandomFile(film, 70000, 41));
    QVERIFY(writeRandomFile(outside + QStringLiteral("/secret"), size, 42));
    QVERIFY(QFile::setPermissions(outside + QStringLiteral("/secret"),
                                  QFile::ReadOwner | QFile::WriteOwner));
    server.publishTorrent(hash, path("movie.torrent"), film, root, versionBeneath(root, film));
    const QByteArray request = httpRequest("/" + hash + "/a.mkv", "Range: bytes=0-\r\n");
    const QByteArray original = readAll(film);
    // Served, and kept open by the server for the next request.
    QCOMPARE(exchange(server.listeningPort(), request),
             partialHeader(0, original.size() - 1, original.size()) + original);

    if (swap == QLatin1String("link")) {
        QVERIFY(QFile::remove(film));
        QVERIFY(QFile::link(outside + QStringLiteral("/secret"), film));
    } else if (swap == QLatin1String("rename")) {
        QVERIFY(::rename(QFile::encodeName(outside + QStringLiteral("/secret")).constData(),
                         QFile::encodeName(film).constData()) == 0);
    } else {
        QVERIFY(QFile::copy(film, outside + QStringLiteral("/a.mkv")));
        QVERIFY(QDir(root + QStringLiteral("/sub")).removeRecursively());
        QVERIFY(QFile::link(outside, root + QStringLiteral("/sub")));
    }
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Movie is no longer the file that was hashed"));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(exchange(server.listeningPort(), request), notFound);
    // Once per file, however many requests find it.
    QCOMPARE(changesReported(hash), 1);

    // Hashed again: a file in the directory is served as it is now; a link never is.
    server.publishTorrent(hash, path("movie.torrent"), film, root, versionBeneath(root, film));
    const QByteArray now = readAll(film);
    if (servedOnceHashed) {
        QCOMPARE(exchange(server.listeningPort(), request),
                 partialHeader(0, now.size() - 1, now.size()) + now);
    } else {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Movie is no longer the file that was hashed"));
        QCOMPARE(exchange(server.listeningPort(), request), notFound);
    }
}

void HttpServerTest::startStopRestart()
{
    TcpServerThread local(torrents, sentCounter);
    local.stop(); // nothing to stop
    local.start("0");
    QTRY_VERIFY_WITH_TIMEOUT(local.isRunning(), 10000);
    const quint16 first = local.listeningPort();
    QCOMPARE(exchange(first, httpRequest("/" + otherHash + "/TORRENT")),
             okHeader(otherTorrent.size()) + otherTorrent);

    local.stop();
    QVERIFY(!local.isRunning());
    QCOMPARE(local.listeningPort(), quint16(0));
    QVERIFY(!RawClient(first).isConnected());
    local.stop();

    // Starting a running server restarts it on the new port.
    local.start("0");
    QTRY_VERIFY_WITH_TIMEOUT(local.isRunning(), 10000);
    const quint16 port = freePort();
    local.start(std::to_string(port));
    QCOMPARE(local.port(), std::to_string(port));
    QTRY_VERIFY_WITH_TIMEOUT(local.isRunning(), 10000);
    QCOMPARE(local.listeningPort(), port);
    QCOMPARE(exchange(port, httpRequest("/")), badRequest);
    // Destroyed while running: stops and joins.
}

void HttpServerTest::portText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("anyPort");
    const quint16 port = freePort();
    QTest::newRow("not a number") << "http" << true;
    // Only the low 16 bits count. For a free port of 40000 the text is 105536, and the server must
    // listen on 40000.
    QTest::newRow("above 65535 is truncated") << QString::number(65536 + port) << false;
}

void HttpServerTest::portText()
{
    QFETCH(QString, text);
    QFETCH(bool, anyPort);
    TcpServerThread local(torrents, sentCounter);
    local.start(text.toStdString());
    QTRY_VERIFY_WITH_TIMEOUT(local.isRunning(), 10000);
    QVERIFY(local.listeningPort() != 0);
    if (!anyPort)
        QCOMPARE(int(local.listeningPort()), text.toInt() - 65536);
}

void HttpServerTest::portTaken()
{
    TcpServerThread second(torrents, sentCounter);
    second.start(std::to_string(server.listeningPort()));
    QTRY_VERIFY_WITH_TIMEOUT(second.listenFailed(), 10000);
    QVERIFY(!second.isRunning());
    QCOMPARE(second.listeningPort(), quint16(0));
    // The server that holds the port goes on.
    QCOMPARE(exchange(server.listeningPort(), httpRequest("/")), badRequest);
}

void HttpServerTest::noPortMappingOnLoopback()
{
    // The router is out of reach of tests; all they can check is that it is never asked.
    std::atomic<int> calls{0};
    TcpServerThread local(torrents, sentCounter);
    local.setPortMapper({[&calls](quint16) {
                             ++calls;
                             return std::vector<int>{1};
                         },
                         [&calls](const std::vector<int> &) { ++calls; }});
    local.start("0");
    QTRY_VERIFY_WITH_TIMEOUT(local.isRunning(), 10000);
    local.stop();
    QCOMPARE(calls.load(), 0);
}

void HttpServerTest::acceptSurvivesDescriptorExhaustion()
{
    rlimit original{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &original), 0);
    // The limit bounds the descriptor numbers, not how many are open, so it is set relative to the
    // highest number found. With 40 in use the limit becomes 104, and few duplicates are needed to
    // reach it.
    const int highest = [] {
        int top = 0;
        for (const QString &name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files))
            top = qMax(top, name.toInt());
        return top;
    }();
    rlimit low = original;
    low.rlim_cur = rlim_t(highest + 64);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);

    // Use up every descriptor, then connect with the last free one: the server's accept then
    // finds none left for the new connection.
    std::vector<int> filler;
    // dup returns the lowest free number and -1 once the limit is reached, so this also fills gaps
    // between descriptors already in use.
    for (int fd = ::dup(STDERR_FILENO); fd >= 0; fd = ::dup(STDERR_FILENO))
        filler.push_back(fd);
    QVERIFY(!filler.empty());
    ::close(filler.back());
    filler.pop_back();

    acceptWarningSeen = false;
    previousHandler = qInstallMessageHandler(watchAcceptWarnings);
    // The system completes the connection as soon as it is in the listen queue, so the client
    // counts as connected although the server cannot accept it yet.
    RawClient client(server.listeningPort());
    const bool connected = client.isConnected();
    const bool warned = QTest::qWaitFor([] { return acceptWarningSeen.load(); }, 10000);

    // Results are kept in variables until everything is put back. A failing check returns from the
    // function at once and would otherwise leave the later steps without descriptors and with the
    // wrong message handler.
    for (int fd : filler)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &original);
    qInstallMessageHandler(previousHandler);

    QVERIFY(connected);
    QVERIFY(warned);
    // Once descriptors are free again, the waiting client is served.
    client.send(httpRequest("/"));
    QCOMPARE(client.readToEnd(), badRequest);
    QCOMPARE(exchange(server.listeningPort(), httpRequest("/")), badRequest);
}

// The class with Q_OBJECT is defined in this source file and not in a header, so the code that moc
// generates for it has to be included at the end, after the definition.
VEXO_TEST_MAIN(HttpServerTest)
#include "HttpServerTest.moc"
