/*
 * Runs HTTP servers on local files and compares what clients receive with literal answers, status
 * line, field order and body included. The files and the map that names them are prepared once and
 * shared, while each server is started anew on a port of its own. Table rows choose the health
 * state or the allowed origins along with the request, then one exchange decides the row. The
 * drain tests instead keep a long answer open through a client that stops reading, and watch the
 * shared health object count it from outside the server.
 */
#include "common/ConfinedOpen.h"
#include "http/SentByteCounter.h"
#include "http/ServiceHealth.h"
#include "http/TcpServerThread.h"
#include "http/TorrentMap.h"

#include "RawClient.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

using vexo::test::readAll;
using vexo::test::writeRandomFile;

namespace {

const QByteArray movieHash = "0123456789ABCDEF0123456789ABCDEF01234567";
// Never added to the map, so a request for it gets the 404 answer.
const QByteArray unknownHash = "6666666666666666666666666666666666666666";
const QByteArray bigHash = "4444444444444444444444444444444444444444";
// Small enough for a table row to hold the whole expected answer.
constexpr qint64 movieSize = 5000;
// Far more than the socket buffers of both ends hold, so that its answer stays under way
// while the client does not read.
constexpr qint64 bigSize = 24 * 1024 * 1024;

// Compared byte for byte, so the order of the fields matters as much as their values.
// Content-Length counts the final newline: "ok" and the newline make 3.
const QByteArray healthy = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Type: text/plain\r\n"
                           "Cache-Control: no-store\r\nServer: Nginx\r\nConnection: Close\r\n"
                           "\r\nok\n";
const QByteArray unavailable =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 12\r\nContent-Type: text/plain\r\n"
    "Cache-Control: no-store\r\nServer: Nginx\r\nConnection: Close\r\n\r\nunavailable\n";
// Unlike the two health answers, this one has neither a Cache-Control nor a Connection field.
const QByteArray badRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 89\r\nContent-Type: text/html\r\nServer: "
    "Nginx\r\n\r\n<html><head><title>Bad Request</title></head><body><h1>400 Bad "
    "Request</h1></body></html>";

// The extra fields go in just before the blank line that ends the header, so each must bring its
// own line ending. With no extra, the Connection field is directly followed by the blank line.
QByteArray okHeader(qint64 length, const QByteArray &extra = QByteArray())
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(length) +
           "\r\nAccept-Ranges: bytes\r\nContent-Type: text/plain\r\nServer: Nginx\r\n"
           "Connection: Close\r\n" +
           extra + "\r\n";
}

using State = ServiceHealth::State;

} // namespace

// Lets Qt Test store the state in a table column and fetch it again. The macro has to stand at
// global scope, hence after the unnamed namespace is closed.
Q_DECLARE_METATYPE(ServiceHealth::State)

// The answers the server's owner decides on besides the torrents: the health check that a
// balancer asks, the refusal of new requests once a shutdown has begun while the answers
// under way finish, and the fields that let web pages of other origins read the answers.
class HttpServingRulesTest : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this slot once before the tests, and runs a test once for each row of the slot
    // with the same name plus "_data".
    void initTestCase();
    void healthCheck_data();
    void healthCheck();
    void cors_data();
    void cors();
    void corsEntriesThatAreNoOrigin();
    void drainLetsAnswersUnderWayFinish();
    void drainWaitIsBounded();

private:
    QString path(const QString &name) const { return dir.filePath(name); }
    // A server on the shared map with the given health and origins, started and listening.
    std::unique_ptr<TcpServerThread> startServer(std::shared_ptr<ServiceHealth> health,
                                                 const QStringList &origins = {});

    // Declared first among the fields, so it is destroyed last, and the files outlive the map that
    // refers to them.
    QTemporaryDir dir;
    // Filled by initTestCase() and read by the table slots, which build the expected bodies from
    // it.
    QByteArray movie;
    TorrentMap torrents;
    SentByteCounter sentCounter;
};

// The files must exist before the loop, which takes the version of each one as it adds it to the
// map. Both entries share one torrent file and differ in hash and content.
void HttpServingRulesTest::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(writeRandomFile(path("movie.mkv"), movieSize, 1));
    QVERIFY(writeRandomFile(path("big.mkv"), bigSize, 2));
    QVERIFY(writeRandomFile(path("movie.torrent"), 300, 3));
    movie = readAll(path("movie.mkv"));
    for (const auto &[hash, name] :
         {std::pair{movieHash, "movie.mkv"}, std::pair{bigHash, "big.mkv"}})
        torrents.add(hash, path("movie.torrent"), path(name), dir.path(),
                     versionBeneath(dir.path(), path(name)));
}

// Returns null if the server is not running within 10 seconds, so callers check the result before
// asking for the port. All settings are made before start().
std::unique_ptr<TcpServerThread>
HttpServingRulesTest::startServer(std::shared_ptr<ServiceHealth> health, const QStringList &origins)
{
    auto server = std::make_unique<TcpServerThread>(torrents, sentCounter);
    // A null health leaves the server without one, as the cross-origin tests do. The move empties
    // only this parameter: a caller that kept its own pointer can still change the state and read
    // the count while the server runs.
    if (health)
        server->setHealth(std::move(health));
    server->setCorsOrigins(origins);
    server->setLoopCount(2);
    // Port 0 lets the system choose a free port, so runs do not collide. The tests learn the
    // number from listeningPort().
    server->start("0");
    if (!QTest::qWaitFor([&] { return server->isRunning(); }, 10000))
        return nullptr;
    return server;
}

void HttpServingRulesTest::healthCheck_data()
{
    QTest::addColumn<ServiceHealth::State>("state");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray content = httpRequest("/" + movieHash + "/movie.mkv");
    const QByteArray whole = okHeader(movieSize) + movie;
    QTest::newRow("loading: not yet") << State::Loading << httpRequest("/healthz") << unavailable;
    // Loading affects only the health answer: a movie already in the map is still sent in full
    // with a 200.
    QTest::newRow("loading: movies already known are served as ever")
        << State::Loading << content << whole;
    QTest::newRow("ready") << State::Ready << httpRequest("/healthz") << healthy;
    QTest::newRow("ready, with a query")
        << State::Ready << httpRequest("/healthz?from=lb") << healthy;
    QTest::newRow("another path stays a bad request")
        << State::Ready << httpRequest("/healthz/x") << badRequest;
    QTest::newRow("letter case counts") << State::Ready << httpRequest("/HEALTHZ") << badRequest;
    QTest::newRow("ready: movies served") << State::Ready << content << whole;
    QTest::newRow("draining") << State::Draining << httpRequest("/healthz") << unavailable;
    QTest::newRow("draining: a new movie request goes elsewhere")
        << State::Draining << content << unavailable;
    QTest::newRow("draining: so does a torrent file")
        << State::Draining << httpRequest("/" + movieHash + "/TORRENT") << unavailable;
    // A malformed path is still answered with 400 during a drain, while a well-formed movie or
    // torrent request gets the 503.
    QTest::newRow("draining: a bad request stays one")
        << State::Draining << httpRequest("/") << badRequest;
}

void HttpServingRulesTest::healthCheck()
{
    QFETCH(ServiceHealth::State, state);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, expected);
    auto health = std::make_shared<ServiceHealth>(state);
    const auto server = startServer(health);
    QVERIFY(server);
    QCOMPARE(exchange(server->listeningPort(), request), expected);
}

void HttpServingRulesTest::cors_data()
{
    QTest::addColumn<QStringList>("origins");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray link = "/" + movieHash + "/movie.mkv";
    const QByteArray exposed =
        "Access-Control-Expose-Headers: Content-Range, Content-Length, Accept-Ranges\r\n";
    const QByteArray any = "Access-Control-Allow-Origin: *\r\n" + exposed;
    const QByteArray fromA = "Origin: https://a.example\r\n";
    const QByteArray whole = okHeader(movieSize) + movie;
    // The second entry ends in a slash, but browsers send an Origin without one. The row with port
    // 8080 shows that the two still match and that the answer names the origin without the slash.
    const QStringList listed{"https://a.example", "http://b.example:8080/"};
    const QByteArray preflight = "Access-Control-Request-Method: GET\r\n"
                                 "Access-Control-Request-Headers: range\r\n";
    // Stops before the blank line, because the origin fields differ from row to row. Each row
    // appends its own fields and then the line that ends the header.
    const QByteArray preflightAnswer = "HTTP/1.1 204 No Content\r\n"
                                       "Access-Control-Allow-Methods: GET, HEAD, OPTIONS\r\n"
                                       "Access-Control-Allow-Headers: Range\r\n"
                                       "Access-Control-Max-Age: 86400\r\n"
                                       "Content-Length: 0\r\nServer: Nginx\r\n"
                                       "Connection: Close\r\n";

    QTest::newRow("off: no field, whatever the Origin")
        << QStringList() << httpRequest(link, fromA) << whole;
    QTest::newRow("off: OPTIONS is routed like any method")
        << QStringList() << httpRequest(link, fromA + preflight, "OPTIONS") << whole;
    QTest::newRow("any origin") << QStringList{"*"} << httpRequest(link, fromA)
                                << okHeader(movieSize, any) + movie;
    // With "*" the answer is the same whether or not an Origin is sent, so no Vary field is
    // expected in these rows.
    QTest::newRow("any origin, also without Origin")
        << QStringList{"*"} << httpRequest(link) << okHeader(movieSize, any) + movie;
    QTest::newRow("any origin, on a 404")
        << QStringList{"*"} << httpRequest("/" + unknownHash + "/x", fromA)
        << "HTTP/1.1 404 Not Found\r\nContent-Length: 85\r\nContent-Type: text/html\r\nServer: "
           "Microsoft-IIS/6.0\r\n" +
               any +
               "\r\n<html><head><title>Not Found</title></head><body><h1>404 Not "
               "Found</h1></body></html>";
    QTest::newRow("listed origin is named")
        << listed << httpRequest(link, fromA)
        << okHeader(movieSize, "Access-Control-Allow-Origin: https://a.example\r\n" + exposed +
                                   "Vary: Origin\r\n") +
               movie;
    QTest::newRow("listed origin with a port")
        << listed << httpRequest(link, "Origin: http://b.example:8080\r\n")
        << okHeader(movieSize, "Access-Control-Allow-Origin: http://b.example:8080\r\n" + exposed +
                                   "Vary: Origin\r\n") +
               movie;
    // A refused origin still gets the movie, but no field that allows reading it. Vary stays,
    // because a shared cache could otherwise hand this answer to a listed origin.
    QTest::newRow("origin not listed")
        << listed << httpRequest(link, "Origin: https://evil.example\r\n")
        << okHeader(movieSize, "Vary: Origin\r\n") + movie;
    QTest::newRow("a listed host on another port is another origin")
        << listed << httpRequest(link, "Origin: http://b.example:8081\r\n")
        << okHeader(movieSize, "Vary: Origin\r\n") + movie;
    QTest::newRow("preflight, any origin")
        << QStringList{"*"} << httpRequest(link, fromA + preflight, "OPTIONS")
        << preflightAnswer + any + "\r\n";
    QTest::newRow("preflight, listed origin")
        << listed << httpRequest(link, fromA + preflight, "OPTIONS")
        << preflightAnswer + "Access-Control-Allow-Origin: https://a.example\r\n" + exposed +
               "Vary: Origin\r\n\r\n";
    // The servers of this table have no health object, yet the preflight of this path is answered
    // with 204 like that of a movie.
    QTest::newRow("preflight of the health check")
        << QStringList{"*"} << httpRequest("/healthz", fromA + preflight, "OPTIONS")
        << preflightAnswer + any + "\r\n";
    // Access-Control-Request-Method is what marks a preflight. Without it, OPTIONS gets the 200
    // answer with the movie as its body.
    QTest::newRow("OPTIONS without a requested method is no preflight")
        << QStringList{"*"} << httpRequest(link, fromA, "OPTIONS")
        << okHeader(movieSize, any) + movie;
}

void HttpServingRulesTest::cors()
{
    QFETCH(QStringList, origins);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, expected);
    const auto server = startServer(nullptr, origins);
    QVERIFY(server);
    const QByteArray response = exchange(server->listeningPort(), request);
    // The headers are compared first so that a mismatch prints readable text. The full comparison
    // after it only reports true or false, which keeps random movie bytes out of the log.
    QCOMPARE(headerOf(response), headerOf(expected));
    QVERIFY(response == expected);
}

// setCorsOrigins() returns the entries it refuses, in the order given. A path, a query or a
// missing host makes an entry invalid, while surrounding spaces and capital letters in the host do
// not. The server is never started here.
void HttpServingRulesTest::corsEntriesThatAreNoOrigin()
{
    TcpServerThread server(torrents, sentCounter);
    const QStringList given{"https://a.example", "not an origin", "https://b.example/path",
                            "ftp:", "https://c.example?x=1"};
    QCOMPARE(server.setCorsOrigins(given), (QStringList{"not an origin", "https://b.example/path",
                                                        "ftp:", "https://c.example?x=1"}));
    QCOMPARE(server.setCorsOrigins({"*", " https://A.example "}), QStringList());
}

void HttpServingRulesTest::drainLetsAnswersUnderWayFinish()
{
    auto health = std::make_shared<ServiceHealth>(State::Ready);
    const auto server = startServer(health);
    QVERIFY(server);
    const quint16 port = server->listeningPort();

    // A player in the middle of a long answer, not reading for now.
    RawClient player(port, 64 * 1024);
    QVERIFY(player.isConnected());
    player.send(httpRequest("/" + bigHash + "/big.mkv"));
    // Kept, because these bytes are the beginning of the answer and are joined with the rest
    // before the body is checked.
    const QByteArray start = player.readSome(4096);
    QVERIFY(start.startsWith("HTTP/1.1 200 OK"));
    // Polled, since the count is changed on the server's side while the test goes on. One answer
    // must be under way before the drain begins, or the test would prove nothing.
    QTRY_COMPARE_WITH_TIMEOUT(health->answersInFlight(), 1, 5000);

    health->beginDrain();
    // New connections are still accepted during the drain and get a complete 503 instead of being
    // cut off.
    QCOMPARE(exchange(port, httpRequest("/healthz")), unavailable);
    QCOMPARE(exchange(port, httpRequest("/" + movieHash + "/movie.mkv")), unavailable);
    // Answers refused during the drain are not waited for.
    QTRY_COMPARE_WITH_TIMEOUT(health->answersInFlight(), 1, 5000);

    // The player resumes reading only now, after the refusals, so the rest of its 24 MiB arrives
    // while the server is draining.
    const QByteArray rest = player.readToEnd(60000);
    QVERIFY(player.closed());
    QCOMPARE(bodyOf(start + rest).size(), bigSize);
    QVERIFY(bodyOf(start + rest) == readAll(path("big.mkv")));
    // The deadline is a point in time, not a duration. True means that the count reached zero
    // before it.
    QVERIFY(health->waitForAnswers(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    QCOMPARE(health->answersInFlight(), 0);
}

// The client never reads, so its answer cannot finish and the wait can end only by its deadline.
void HttpServingRulesTest::drainWaitIsBounded()
{
    auto health = std::make_shared<ServiceHealth>(State::Ready);
    const auto server = startServer(health);
    QVERIFY(server);
    RawClient stalled(server->listeningPort(), 4096);
    QVERIFY(stalled.isConnected());
    stalled.send(httpRequest("/" + bigHash + "/big.mkv"));
    QTRY_COMPARE_WITH_TIMEOUT(health->answersInFlight(), 1, 5000);
    health->beginDrain();
    const auto began = std::chrono::steady_clock::now();
    // False reports that the 300 ms passed with an answer still open. The count checked last is
    // still 1: giving up the wait does not end the answer or stop counting it.
    QVERIFY(!health->waitForAnswers(began + std::chrono::milliseconds(300)));
    // Generous: only that the wait ends near its deadline, not at the client's pace.
    QVERIFY(std::chrono::steady_clock::now() - began < std::chrono::seconds(5));
    QCOMPARE(health->answersInFlight(), 1);
}

// The class with Q_OBJECT is defined in this source file, so the generated moc code has to be
// included after it.
VEXO_TEST_MAIN(HttpServingRulesTest)
#include "HttpServingRulesTest.moc"
