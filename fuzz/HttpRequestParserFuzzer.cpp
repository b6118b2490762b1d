// Feeds arbitrary bytes to the request parser as a client's reads, routes what it accepts
// and lets the chosen responder answer from a real file, checking that every generated
// answer sends exactly as many body bytes as it announces.

#include "common/ConfinedOpen.h"
#include "http/HttpConnection.h"
#include "http/HttpRequestParser.h"
#include "http/HttpRoute.h"
#include "http/SentByteCounter.h"
#include "http/TorrentMap.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

constexpr int movieSize = 3000;

// What the responders serve and count: one movie and its .torrent, registered at start.
TorrentMap torrents;
SentByteCounter sent;

void registerMovie()
{
    static QTemporaryDir dir;
    QFile movie(dir.filePath(QStringLiteral("movie.mkv")));
    QFile torrent(dir.filePath(QStringLiteral("movie.torrent")));
    if (!movie.open(QIODevice::WriteOnly) || !torrent.open(QIODevice::WriteOnly))
        std::abort();
    QByteArray content(movieSize, Qt::Uninitialized);
    for (int i = 0; i < movieSize; ++i)
        content[i] = char(i * 7);
    movie.write(content);
    torrent.write("d4:infod6:lengthi3000eee");
    movie.close();
    torrent.close();
    // Registered as the program registers a hashed movie: below its directory, as the file
    // it is now, so that the answers the fuzzer reaches are those of a served movie.
    torrents.add(QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567"), torrent.fileName(),
                 movie.fileName(), dir.path(), versionBeneath(dir.path(), movie.fileName()));
}

// The body of a generated 200 or 206 answer must be exactly as long as announced; the
// answer to a HEAD announces the same length and carries no body at all.
void checkLength(const QByteArray &header, qint64 bodyBytes, bool head)
{
    if (head && bodyBytes != 0)
        std::abort();
    if (!header.startsWith("HTTP/1.1 200") && !header.startsWith("HTTP/1.1 206"))
        return;
    const int at = header.indexOf("Content-Length: ");
    if (at < 0)
        std::abort();
    const int end = header.indexOf("\r\n", at);
    const qint64 announced = header.mid(at + 16, end - at - 16).toLongLong();
    if (announced < 0 || (!head && announced != bodyBytes))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("VEXO_NETWORK", "loopback");
    registerMovie();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses how the rest is cut into reads.
    const std::size_t step = 1 + data[0] % 97;
    const char *input = reinterpret_cast<const char *>(data + 1);
    const std::size_t length = size - 1;

    HttpRequestParser parser;
    auto result = HttpRequestParser::AppendRequestPending;
    for (std::size_t at = 0; at < length && result == HttpRequestParser::AppendRequestPending;
         at += step) {
        const std::size_t n = std::min(step, length - at);
        result = parser.append(input + at, int(n));
    }
    if (result != HttpRequestParser::AppendRequestFinished)
        return 0;

    std::unique_ptr<AbstractHttpFile> responder =
        createHttpFile(routeRequest(parser.request()), parser.request(), torrents, sent);
    QByteArray chunk;
    responder->readData(chunk);
    const QByteArray first = chunk;
    const int headerEnd = first.indexOf("\r\n\r\n");
    qint64 bodyBytes = headerEnd < 0 ? 0 : first.size() - headerEnd - 4;
    for (int chunks = 0; chunks < 64; ++chunks) {
        responder->readData(chunk);
        if (chunk.isEmpty())
            break;
        bodyBytes += chunk.size();
    }
    if (!chunk.isEmpty())
        std::abort(); // a responder that never ends its answer
    checkLength(first.left(headerEnd + 4), bodyBytes,
                parser.request().method() == QLatin1String("HEAD"));
    return 0;
}
