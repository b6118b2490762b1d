/*
 * Table-driven checks of how raw HTTP request bytes become a parsed request, and how that request
 * maps to a torrent hash and a kind of response. The tables cover splitting the input into
 * packets, header syntax, byte ranges and path routing. Each test builds a fresh parser, appends
 * the row's bytes and compares the append result before looking at any parsed value. Routing goes
 * one step further and hands the finished request to routeRequest.
 */
#include "http/HttpRequestParser.h"
#include "http/HttpRoute.h"

#include "TestEnvironment.h"

#include <QApplication>

using Parser = HttpRequestParser;

// Test table columns go through Qt's meta-type system, as the Target column in routing_data does.
// The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Parser::AppendResult)
Q_DECLARE_METATYPE(HttpRoute::Target)

namespace {

// Exactly 40 characters in mixed case, so the routing rows also show that the case of the hash is
// kept. Rows cut it by position, so its length and its leading 0 matter.
const QByteArray hash = "0123456789ABCDEF0123456789abcdef01234567";

// Feeds packets one at a time and returns the result of each append.
QList<int> feed(Parser &parser, const QList<QByteArray> &packets)
{
    QList<int> results;
    // Feeding goes on after an error or a finished request, because some rows check what a further
    // append returns then.
    for (const QByteArray &packet : packets)
        results.append(parser.append(packet.constData(), int(packet.size())));
    return results;
}

QList<QByteArray> bytewise(const QByteArray &data)
{
    QList<QByteArray> packets;
    for (char c : data)
        packets.append(QByteArray(1, c));
    return packets;
}

QList<int> pendingThen(int pending, int last)
{
    // The parentheses select the count-and-value constructor: pendingThen(2, finished) yields
    // pending, pending, finished. Braces would make a list of the two numbers instead.
    QList<int> results(pending, Parser::AppendRequestPending);
    results.append(last);
    return results;
}

} // namespace

// Qt Test runs each private slot as a test. A slot with the _data suffix fills the table first,
// and its partner then runs once per row. The .moc include at the end is needed because a Q_OBJECT
// class is defined in a .cpp file.
class HttpRequestParserTest : public QObject
{
    Q_OBJECT
private slots:
    void assembly_data();
    void assembly();
    void headerRules_data();
    void headerRules();
    void range_data();
    void range();
    void routing_data();
    void routing();
};

void HttpRequestParserTest::assembly_data()
{
    QTest::addColumn<QList<QByteArray>>("packets");
    QTest::addColumn<QList<int>>("results");

    const QByteArray get = "GET /" + hash + "/movie.mkv HTTP/1.1\r\nHost: x\r\n\r\n";
    const QByteArray post = "POST /" + hash + " HTTP/1.1\r\nContent-Length: 3\r\n\r\n";
    const int finished = Parser::AppendRequestFinished;
    const int error = Parser::AppendRequestError;

    QTest::newRow("whole request") << QList<QByteArray>{get} << QList<int>{finished};
    // The request has no body, so it finishes on the very last byte of the blank line and every
    // earlier byte leaves it pending.
    QTest::newRow("one byte per packet")
        << bytewise(get) << pendingThen(int(get.size()) - 1, finished);
    // The first packet ends after the first CR of the closing CRLFCRLF, so the search for the
    // terminator must span the packet border.
    QTest::newRow("terminator split across packets")
        << QList<QByteArray>{get.left(get.size() - 3), get.right(3)}
        << QList<int>{Parser::AppendRequestPending, finished};
    QTest::newRow("body in the same packet")
        << QList<QByteArray>{post + "abc"} << QList<int>{finished};
    QTest::newRow("body in later packets")
        << QList<QByteArray>{post, "a", "bc"} << pendingThen(2, finished);
    QTest::newRow("body byte too many") << QList<QByteArray>{post + "abcd"} << QList<int>{error};
    // Two of the three announced bytes leave the request pending; the next two make four, one more
    // than Content-Length allows.
    QTest::newRow("body byte too many later")
        << QList<QByteArray>{post + "ab", "cd"} << pendingThen(1, error);
    QTest::newRow("two requests in one packet")
        << QList<QByteArray>{get + get} << QList<int>{error};
    QTest::newRow("bytes after a finished request")
        << QList<QByteArray>{get, "G"} << QList<int>{finished, error};
    // The second packet is a valid request, yet it must not revive a parser that has already
    // failed.
    QTest::newRow("stays failed") << QList<QByteArray>{"nonsense\r\n\r\n", get}
                                  << QList<int>{error, error};
    // An unreadable length counts as no body, so the request finishes with its header.
    QTest::newRow("content length not a number")
        << QList<QByteArray>{"GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n"} << QList<int>{finished};

    // The padding alone is as long as the bound, and no blank line follows, so the error must come
    // while the header is still incomplete.
    const QByteArray bigField = "X-Pad: " + QByteArray(Parser::maxHeaderSize, 'a') + "\r\n";
    QTest::newRow("header over the bound")
        << QList<QByteArray>{"GET / HTTP/1.1\r\n" + bigField} << QList<int>{error};
    // Here the sum over packets crosses the bound. The second append stays pending only while
    // maxHeaderSize is at least 16 + 4096 bytes.
    QTest::newRow("header over the bound in small packets")
        << QList<QByteArray>{"GET / HTTP/1.1\r\n", bigField.left(4096), bigField.mid(4096)}
        << QList<int>{Parser::AppendRequestPending, Parser::AppendRequestPending, error};
    // The 4 taken off is the closing CRLFCRLF, so start, padding and terminator add up to exactly
    // maxHeaderSize.
    const QByteArray fits = "GET / HTTP/1.1\r\nX: ";
    const QByteArray exact =
        fits + QByteArray(Parser::maxHeaderSize - fits.size() - 4, 'a') + "\r\n\r\n";
    QTest::newRow("header exactly at the bound")
        << QList<QByteArray>{exact} << QList<int>{finished};
}

void HttpRequestParserTest::assembly()
{
    QFETCH(QList<QByteArray>, packets);
    QFETCH(QList<int>, results);
    Parser parser;
    QCOMPARE(feed(parser, packets), results);
}

void HttpRequestParserTest::headerRules_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("host");

    QTest::newRow("plain") << QByteArray("GET /a HTTP/1.1\r\nHost: h\r\n\r\n") << true << "/a"
                           << "h";
    QTest::newRow("white space collapsed")
        << QByteArray("GET    /a \t HTTP/1.0 \r\nHost:   h  \r\n\r\n") << true << "/a"
        << "h";
    // The line break and the indent of the continuation collapse into a single space.
    QTest::newRow("continuation line")
        << QByteArray("GET /a HTTP/1.1\r\nHost: h\r\n  more\r\n\r\n") << true << "/a"
        << "h more";
    QTest::newRow("field name case ignored, first wins")
        << QByteArray("GET /a HTTP/1.1\r\nhOsT: first\r\nHost: second\r\n\r\n") << true << "/a"
        << "first";
    QTest::newRow("value split at first colon")
        << QByteArray("GET /a HTTP/1.1\r\nHost: h:80\r\n\r\n") << true << "/a"
        << "h:80";
    // The NUL is added as a char because a string literal converted to QByteArray would stop
    // there. The blank line after it must still be found, although the value ends at the NUL.
    QTest::newRow("text ends at NUL")
        << QByteArray("GET /a HTTP/1.1\r\nHost: h") + '\0' + "garbage\r\n\r\n"
        << true << "/a"
        << "h";
    QTest::newRow("line without colon")
        << QByteArray("GET /a HTTP/1.1\r\nHost h\r\n\r\n") << false << QString() << QString();
    QTest::newRow("bad version") << QByteArray("GET /a HTTP/11\r\n\r\n") << false << QString()
                                 << QString();
    QTest::newRow("missing path") << QByteArray("GET HTTP/1.1\r\n\r\n") << false << QString()
                                  << QString();
    QTest::newRow("extra word") << QByteArray("GET /a b HTTP/1.1\r\n\r\n") << false << QString()
                                << QString();
    QTest::newRow("empty") << QByteArray("\r\n\r\n") << false << QString() << QString();
}

void HttpRequestParserTest::headerRules()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, valid);
    QFETCH(QString, path);
    QFETCH(QString, host);

    Parser parser;
    const auto result = parser.append(header.constData(), int(header.size()));
    QCOMPARE(result, valid ? Parser::AppendRequestFinished : Parser::AppendRequestError);
    // Rows expecting an error carry null strings as fillers, so path and host are compared for
    // accepted headers alone.
    if (valid) {
        QCOMPARE(parser.request().path(), path);
        QCOMPARE(parser.request().value(QStringLiteral("host")), host);
    }
}

void HttpRequestParserTest::range_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<qint64>("offset1");
    QTest::addColumn<qint64>("offset2");

    // An offset of -1 means not given. An open end sets just the first offset, while a suffix
    // range leaves both at -1, the same as no range.
    QTest::newRow("none") << QByteArray() << qint64(-1) << qint64(-1);
    QTest::newRow("start and end")
        << QByteArray("Range: bytes=5000-5099") << qint64(5000) << qint64(5099);
    QTest::newRow("open end") << QByteArray("Range: bytes=1000-") << qint64(1000) << qint64(-1);
    QTest::newRow("suffix") << QByteArray("Range: bytes=-500") << qint64(-1) << qint64(-1);
    QTest::newRow("other unit") << QByteArray("Range: items=1-2") << qint64(-1) << qint64(-1);
    QTest::newRow("unit case matters")
        << QByteArray("Range: Bytes=1-2") << qint64(-1) << qint64(-1);
    QTest::newRow("no dash") << QByteArray("Range: bytes=12") << qint64(-1) << qint64(-1);
    // Positions are read as decimal, so 010 is ten and not octal eight.
    QTest::newRow("leading zeros") << QByteArray("Range: bytes=007-010") << qint64(7) << qint64(10);
    // Anything but plain decimal positions is no range at all: the whole file.
    QTest::newRow("two ranges") << QByteArray("Range: bytes=0-1,5-6") << qint64(-1) << qint64(-1);
    QTest::newRow("two long ranges")
        << QByteArray("Range: bytes=0-1023,4096-8191") << qint64(-1) << qint64(-1);
    QTest::newRow("list with open end")
        << QByteArray("Range: bytes=0-,5-6") << qint64(-1) << qint64(-1);
    QTest::newRow("start not a number")
        << QByteArray("Range: bytes=abc-9") << qint64(-1) << qint64(-1);
    QTest::newRow("end not a number")
        << QByteArray("Range: bytes=9-abc") << qint64(-1) << qint64(-1);
    QTest::newRow("plus sign") << QByteArray("Range: bytes=+5-9") << qint64(-1) << qint64(-1);
    QTest::newRow("negative end") << QByteArray("Range: bytes=5--9") << qint64(-1) << qint64(-1);
    QTest::newRow("space inside") << QByteArray("Range: bytes= 5-9") << qint64(-1) << qint64(-1);
    QTest::newRow("space before end")
        << QByteArray("Range: bytes=5- 9") << qint64(-1) << qint64(-1);
    QTest::newRow("hexadecimal") << QByteArray("Range: bytes=0x10-20") << qint64(-1) << qint64(-1);
    // The end does not fit a qint64, and the readable start 0 is dropped with it.
    QTest::newRow("beyond 64 bits")
        << QByteArray("Range: bytes=0-99999999999999999999") << qint64(-1) << qint64(-1);
}

void HttpRequestParserTest::range()
{
    QFETCH(QByteArray, field);
    QFETCH(qint64, offset1);
    QFETCH(qint64, offset2);

    QByteArray request = "GET /" + hash + " HTTP/1.1\r\n";
    // An empty field must add nothing: its CRLF would already close the header, and the final CRLF
    // would then count as surplus bytes.
    if (!field.isEmpty())
        request += field + "\r\n";
    request += "\r\n";
    Parser parser;
    // A malformed range does not fail the request; it still finishes and merely leaves the offsets
    // at -1.
    QCOMPARE(parser.append(request.constData(), int(request.size())),
             Parser::AppendRequestFinished);
    QCOMPARE(parser.request().offset1(), offset1);
    QCOMPARE(parser.request().offset2(), offset2);
}

void HttpRequestParserTest::routing_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<HttpRoute::Target>("target");
    QTest::addColumn<QString>("torrent");

    const QString h = QString::fromLatin1(hash);
    QTest::newRow("share link") << "/" + hash + "/movie.mkv" << HttpRoute::MovieFile << h;
    QTest::newRow("metadata") << "/" + hash + "/TORRENT" << HttpRoute::TorrentFile << h;
    // The ending is matched by case: TORRENT selects the metadata, torrent is taken as content.
    QTest::newRow("lower-case ending is content")
        << "/" + hash + "/torrent" << HttpRoute::MovieFile << h;
    QTest::newRow("first 40 of a longer run") << "/" + hash + "XYZ/a" << HttpRoute::MovieFile << h;
    QTest::newRow("first run wins")
        << "/" + hash + "/" + QByteArray(40, 'B') << HttpRoute::MovieFile << h;
    // %30 decodes to 0, the first character of the hash, so decoding has to come before the search
    // for the run.
    QTest::newRow("percent-encoded")
        << "/%30" + hash.mid(1) + "/TORRENT" << HttpRoute::TorrentFile << h;
    QTest::newRow("absolute form")
        << "http://host:3200/" + hash + "/m.mkv" << HttpRoute::MovieFile << h;
    QTest::newRow("query ignored") << "/a?x=" + hash << HttpRoute::BadRequest << QString();
    // %5F decodes to an underscore, which counts as part of a run: 20 + 1 + 19 characters make 40.
    QTest::newRow("run joined by an encoded word character")
        << "/" + hash.left(20) + "%5F" + hash.mid(21) + "/m" << HttpRoute::MovieFile
        << QString::fromLatin1(hash.left(20) + "_" + hash.mid(21));
    QTest::newRow("dashes and tildes around the name")
        << "/~a-b/" + hash + "-c.d/TORRENT" << HttpRoute::TorrentFile << h;
    // After a double slash the hash is the host, which leaves /m.mkv as the path, with no run of
    // 40 in it.
    QTest::newRow("network-path form names a host")
        << "//" + hash + "/m.mkv" << HttpRoute::BadRequest << QString();
    QTest::newRow("root") << QByteArray("/") << HttpRoute::BadRequest << QString();
    QTest::newRow("39 characters")
        << "/" + hash.left(39) + "/m" << HttpRoute::BadRequest << QString();
    QTest::newRow("not a URL") << QByteArray("http://[bad/") + hash << HttpRoute::BadRequest
                               << QString();
}

void HttpRequestParserTest::routing()
{
    QFETCH(QByteArray, path);
    QFETCH(HttpRoute::Target, target);
    QFETCH(QString, torrent);

    // Fields a client might send to steer the responders; they must not count.
    const QByteArray request = "GET " + path + " HTTP/1.1\r\ntorrent: " + QByteArray(40, 'F') +
                               "\r\noffset1: 7\r\noffset2: 9\r\n\r\n";
    // The parser accepts even the paths that routing turns down, so bad rows finish here too and
    // get BadRequest from routeRequest.
    Parser parser;
    QCOMPARE(parser.append(request.constData(), int(request.size())),
             Parser::AppendRequestFinished);
    const HttpRoute route = routeRequest(parser.request());
    QCOMPARE(route.target, target);
    QCOMPARE(route.torrent, torrent);
    // The offset1 and offset2 header fields above must not show up as range positions; with no
    // Range field both stay at -1.
    QCOMPARE(parser.request().offset1(), qint64(-1));
    QCOMPARE(parser.request().offset2(), qint64(-1));
}

VEXO_TEST_MAIN(HttpRequestParserTest)
#include "HttpRequestParserTest.moc"
