#include "http/HttpConnection.h"

#include "http/ChunkBufferPool.h"
#include "http/HttpBadRequest.h"
#include "http/HttpFixedAnswer.h"
#include "http/HttpLog.h"
#include "http/HttpTorrentFile.h"
#include "http/HttpTorrentMetadata.h"
#include "http/OpenFileTable.h"
#include "http/SentByteCounter.h"
#include "http/TorrentMap.h"

#include <atomic>
#include <malloc.h>
#include <utility>

namespace {
std::atomic<int> liveConnections{0};

const std::shared_ptr<const HttpServingRules> &defaultServingRules()
{
    static const auto rules = std::make_shared<const HttpServingRules>();
    return rules;
}

// Connections with a client: the prototype and the one waiting to accept have none.
std::atomic<int> openConnections{0};

// Clients at the most since memory was last handed back to the system, and how many make a
// crowd worth handing it back after.
std::atomic<int> crowdPeak{0};
constexpr int crowdSize = 256;

void noteClients(int open)
{
    int peak = crowdPeak.load();
    while (open > peak && !crowdPeak.compare_exchange_weak(peak, open)) {
    }
}

// Once a crowd has mostly left, the memory its connections used goes back to the system:
// the allocator would otherwise keep it for a crowd that may never come again.
void returnMemoryAfterCrowd(int open)
{
    int peak = crowdPeak.load();
    if (peak >= crowdSize && open <= peak / 8 && crowdPeak.compare_exchange_strong(peak, open))
        ::malloc_trim(0);
}
} // namespace

HttpConnection::HttpConnection(boost::asio::io_context &ioContext, const TorrentMap &torrents,
                               SentByteCounter &sent, std::chrono::milliseconds idleTimeout,
                               const ConnectionLimits &limits)
    : HttpConnection(ioContext, torrents, sent, idleTimeout, limits,
                     std::make_shared<OpenFileTable>(ioContext))
{
}

HttpConnection::HttpConnection(boost::asio::io_context &ioContext, const TorrentMap &torrents,
                               SentByteCounter &sent, std::chrono::milliseconds idleTimeout,
                               const ConnectionLimits &limits,
                               std::shared_ptr<OpenFileTable> openFiles)
    : TcpConnectionBase(ioContext), lastActivity(std::chrono::steady_clock::now()),
      idleTimeout(idleTimeout), requestTimeout(limits.requestTimeout),
      sendTimeout(limits.sendTimeout), torrents(torrents), sent(sent),
      openFiles(std::move(openFiles)), servingRules(defaultServingRules())
{
    const int alive = ++liveConnections;
    qCDebug(lcHttp) << "HttpConnection created, alive:" << alive;
}

HttpConnection::~HttpConnection()
{
    const int alive = --liveConnections;
    ChunkBufferPool::forThisThread().give(std::move(writeBuffer));
    if (hasClient)
        returnMemoryAfterCrowd(--openConnections);
    if (answering)
        servingRules->health->answerEnded();
    qCDebug(lcHttp) << "HttpConnection destroyed, alive:" << alive;
}

int HttpConnection::liveCount()
{
    return liveConnections.load();
}

int HttpConnection::clientCount()
{
    return openConnections.load();
}

void HttpConnection::setServingRules(std::shared_ptr<const HttpServingRules> rules)
{
    servingRules = std::move(rules);
}

std::shared_ptr<TcpConnectionBase> HttpConnection::clone() const
{
    ConnectionLimits limits;
    limits.requestTimeout = requestTimeout;
    limits.sendTimeout = sendTimeout;
    auto copy = std::make_shared<HttpConnection>(ioContext(), torrents, sent, idleTimeout, limits,
                                                 openFiles);
    copy->servingRules = servingRules;
    return copy;
}

void HttpConnection::connected()
{
    if (!hasClient) {
        hasClient = true;
        noteClients(++openConnections);
    }
    connectedAt = lastActivity = std::chrono::steady_clock::now();
    readBuffer.resize(receiveBufferSize);
    asyncRead(readBuffer.data(), std::size_t(readBuffer.size()));
}

void HttpConnection::readCompleted(std::size_t bytes)
{
    lastActivity = std::chrono::steady_clock::now();
    switch (parser.append(readBuffer.constData(), int(bytes))) {
    case HttpRequestParser::AppendRequestPending:
        // The next read overwrites the buffer from its start, so the parser has to keep what it
        // still needs of the earlier bytes.
        asyncRead(readBuffer.data(), std::size_t(readBuffer.size()));
        break;
    case HttpRequestParser::AppendRequestError: {
        qCDebug(lcHttp) << "HttpRequestParser::AppendRequestError";
        // A request the parser rejects gets no response, not even the 400 one, which is for
        // complete requests with an unusable route.
        shutdown();
        close();
        break;
    }
    case HttpRequestParser::AppendRequestFinished:
        respond();
        break;
    }
}

void HttpConnection::respond()
{
    // The request is complete: its timers give way to the send timer, the server no longer
    // counts it as waiting, and the receive buffer is not needed.
    stopTimer(requestTimerId);
    stopTimer(idleTimerId);
    if (!registryEntry().requestReceived()) {
        // Chosen to make room for a newcomer while its request was arriving.
        close();
        return;
    }
    readBuffer = QByteArray();
    writeBuffer = ChunkBufferPool::forThisThread().take();
    answering = true;
    servingRules->health->answerStarted();
    const HttpRoute route = routeRequest(parser.request());
    httpFile = servingRules->answerFor(route, parser.request());
    if (!httpFile)
        httpFile = createHttpFile(route, parser.request(), torrents, sent, openFiles.get());
    sendNextChunk(true);
    // The first chunk of every response is its status line and header.
    sent.countResponse(statusCodeOf(writeBuffer));
}

void HttpConnection::sendNextChunk(bool first)
{
    if (!first) {
        const AbstractHttpFile::FilePiece piece = httpFile->nextPiece();
        if (piece.size > 0) {
            // The system sends the piece from its own cache: the answer needs no buffer
            // meanwhile, which also makes a stalled one cost next to nothing.
            if (!holdsLittle())
                ChunkBufferPool::forThisThread().give(std::move(writeBuffer));
            writeBuffer = QByteArray();
            sendingPiece = true;
            asyncSendFile(piece.descriptor, piece.offset, std::size_t(piece.size));
            return;
        }
    }
    // The few bytes a stalled answer kept are sent: the next chunk gets a pooled buffer.
    if (holdsLittle())
        writeBuffer = ChunkBufferPool::forThisThread().take();
    httpFile->readData(writeBuffer);
    if (first)
        servingRules->cors.addTo(writeBuffer, parser.request().value(QStringLiteral("Origin")));
    written = 0;
    // Most answers are short and sent in one go: their last segment may as well carry the
    // end of the connection. A long answer's end is one packet among hundreds.
    wholeResponse = first && httpFile->isComplete();
    if (writeBuffer.isEmpty())
        close();
    else
        asyncWrite(writeBuffer.constData(), std::size_t(writeBuffer.size()), wholeResponse,
                   first && httpFile->piecesFollow());
}

void HttpConnection::writeCompleted(std::size_t bytes)
{
    lastActivity = std::chrono::steady_clock::now();
    if (stalled) {
        stalled = false;
        registryEntry().answerMoved();
    }
    if (std::exchange(sendingPiece, false)) {
        httpFile->pieceSent(qint64(bytes));
        sendNextChunk();
        return;
    }
    written += int(bytes);
    if (written < writeBuffer.size())
        asyncWrite(writeBuffer.constData() + written, std::size_t(writeBuffer.size() - written),
                   wholeResponse);
    else
        sendNextChunk();
}

void HttpConnection::waitStarted()
{
    // An answer is guarded from its first stall on (writeWaits).
    if (httpFile)
        return;
    // A client whose request came with it is answered before anyone could count it as
    // waiting: in a rush of newcomers it is not closed to make room for them.
    registryEntry().requestWaits();
    startTimer(idleTimeout, idleTimerId);
    const auto waited = std::chrono::steady_clock::now() - connectedAt;
    startTimer(waited < requestTimeout ? requestTimeout - waited
                                       : std::chrono::steady_clock::duration::zero(),
               requestTimerId);
}

void HttpConnection::writeWaits()
{
    startTimer(sendTimeout, sendTimerId);
    if (!stalled) {
        stalled = true;
        takenWhenStalled = bytesTaken();
        registryEntry().answerStalled();
    }
    if (holdsLittle())
        return;
    // The responder reads again what the client has not taken, all but the first few
    // kilobytes, which are kept to be sent as soon as the client takes bytes again.
    const qsizetype unsent = writeBuffer.size() - written;
    const qint64 taken = httpFile->takeBack(qMax<qint64>(0, unsent - stalledBufferSize));
    const qsizetype kept = unsent - qsizetype(taken);
    // What cannot be read again (a .torrent file, an error page) stays as it is.
    if (taken == 0 && kept > stalledBufferSize)
        return;
    QByteArray rest(writeBuffer.constData() + written, kept);
    ChunkBufferPool::forThisThread().give(std::move(writeBuffer));
    writeBuffer = std::move(rest);
    written = 0;
    wholeResponse = wholeResponse && taken == 0;
    asyncWrite(writeBuffer.constData(), std::size_t(writeBuffer.size()), wholeResponse);
}

void HttpConnection::timerCompleted(unsigned int id)
{
    if (id == requestTimerId) {
        // The timer may have expired just before the request completed.
        if (!httpFile) {
            registryEntry().requestTimedOut();
            close();
            qCDebug(lcHttp) << "Request not complete in time";
        }
        return;
    }
    if (id == sendTimerId) {
        const auto now = std::chrono::steady_clock::now();
        const auto quiet = now - lastActivity;
        if (quiet < sendTimeout) {
            startTimer(sendTimeout - quiet, sendTimerId);
            return;
        }
        // No write for the whole timeout: the server may merely wait for its send buffer
        // to drain, which a client reading at its own pace takes its time over.
        const std::uint64_t taken = bytesTaken();
        if (stalled && taken != takenWhenStalled) {
            takenWhenStalled = taken;
            lastActivity = now;
            startTimer(sendTimeout, sendTimerId);
            return;
        }
        registryEntry().answerTimedOut();
        abort();
        qCDebug(lcHttp) << "Answer not taken in time";
        return;
    }
    if (id != idleTimerId)
        return;
    if (std::chrono::steady_clock::now() - lastActivity > idleTimeout) {
        close();
        qCDebug(lcHttp) << "Connection canceled!";
    } else {
        startTimer(idleTimeout, idleTimerId);
    }
}

// Reads the three characters after "HTTP/1.1 ", at positions 9 to 11, so the example below gives
// 206. A response that is too short, does not start with "HTTP/" or has no number there gives 0.
int statusCodeOf(const QByteArray &response)
{
    // "HTTP/1.1 206 Partial Content"
    static constexpr int codeAt = 9;
    if (response.size() < codeAt + 3 || !response.startsWith("HTTP/"))
        return 0;
    bool ok = false;
    const int code = response.mid(codeAt, 3).toInt(&ok);
    return ok ? code : 0;
}

std::unique_ptr<AbstractHttpFile> createHttpFile(const HttpRoute &route, const HttpRequest &request,
                                                 const TorrentMap &torrents, SentByteCounter &sent,
                                                 OpenFileTable *openFiles)
{
    switch (route.target) {
    case HttpRoute::MovieFile:
        return std::make_unique<HttpTorrentFile>(request, torrents.movie(hexToHash(route.torrent)),
                                                 sent, openFiles);
    case HttpRoute::TorrentFile:
        return std::make_unique<HttpTorrentMetadata>(
            request, torrents.metadataPath(hexToHash(route.torrent)));
    case HttpRoute::HealthCheck:
        // Answered by the serving rules; a responder made without them finds the server up.
        return std::make_unique<HttpFixedAnswer>(HttpFixedAnswer::healthCheck(true));
    case HttpRoute::BadRequest:
        break;
    }
    return std::make_unique<HttpBadRequest>(request);
}
