#pragma once

#include "http/AbstractHttpFile.h"
#include "http/ConnectionLimits.h"
#include "http/HttpRequestParser.h"
#include "http/HttpRoute.h"
#include "http/HttpServingRules.h"
#include "http/TcpConnectionBase.h"

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <memory>

class OpenFileTable;
class SentByteCounter;
class TorrentMap;

// One accepted HTTP client: reads one request, lets the responder that routing chose
// produce the answer chunk by chunk, writes each chunk completely before asking for the
// next, then closes (no keep-alive). While the request arrives, an idle timer drops a
// client that sends nothing for longer than the idle limit, and a request timer drops,
// unanswered, a client whose request is not complete within the request time (counted
// from the accept), however its bytes trickle in. Once answering, a send timer drops a
// client that takes no byte of its answer for the send timeout (a client that reads, however
// slowly, acknowledges bytes, even while the server waits to write more). A client that never has
// to be waited for is answered before any timer would be needed, so they start only once
// the connection waits.
//
// A client that stops taking its answer costs a few kilobytes: the part of the chunk it
// left goes back to the responder, to be read again when the client takes bytes, and the
// chunk's buffer goes back to the pool. Meanwhile the server's books hold the answer as
// stalled, so that it can be closed to make room for a newcomer.
//
// The torrent map the responders serve from and the counter of body bytes belong to the
// server's owner and outlive every connection.
class HttpConnection : public TcpConnectionBase
{
public:
    static constexpr std::chrono::milliseconds defaultIdleTimeout{10000};
    static constexpr int receiveBufferSize = 512;
    static constexpr unsigned int idleTimerId = 2;
    static constexpr unsigned int requestTimerId = 3;

    static constexpr unsigned int sendTimerId = 4;
    // What a stalled answer keeps of its chunk.
    static constexpr qsizetype stalledBufferSize = 4096;

    // The request and send timeouts are those of limits.
    HttpConnection(boost::asio::io_context &ioContext, const TorrentMap &torrents,
                   SentByteCounter &sent,
                   std::chrono::milliseconds idleTimeout = defaultIdleTimeout,
                   const ConnectionLimits &limits = ConnectionLimits());
    // A connection that shares the movies it is sending with the others using openFiles.
    HttpConnection(boost::asio::io_context &ioContext, const TorrentMap &torrents,
                   SentByteCounter &sent, std::chrono::milliseconds idleTimeout,
                   const ConnectionLimits &limits, std::shared_ptr<OpenFileTable> openFiles);
    ~HttpConnection() override;

    // The health check, the shutdown and the CORS policy this connection and its clones
    // answer by; by default a server that is ready, without CORS.
    void setServingRules(std::shared_ptr<const HttpServingRules> rules);

    std::shared_ptr<TcpConnectionBase> clone() const override;
    void connected() override;

    // Connection objects alive in this process.
    static int liveCount();
    // Connection objects in this process that have a client, until they are destroyed.
    static int clientCount();

protected:
    void readCompleted(std::size_t bytes) override;
    void writeCompleted(std::size_t bytes) override;
    void timerCompleted(unsigned int id) override;
    void waitStarted() override;
    void writeWaits() override;

private:
    void respond();
    // The write buffer is no more than what a stalled answer keeps.
    bool holdsLittle() const { return writeBuffer.capacity() <= 2 * stalledBufferSize; }
    void sendNextChunk(bool first = false);

    QByteArray readBuffer;
    int written = 0;
    // The whole response is in the write buffer: a short range, a .torrent file or an error.
    bool wholeResponse = false;
    // The pending write sends a piece of the responder's file rather than the buffer.
    bool sendingPiece = false;
    QByteArray writeBuffer;
    HttpRequestParser parser;
    std::unique_ptr<AbstractHttpFile> httpFile;
    std::chrono::steady_clock::time_point lastActivity;
    std::chrono::steady_clock::time_point connectedAt;
    bool hasClient = false;
    // The client has left bytes of its answer untaken since the last write completed.
    bool stalled = false;
    // What the client had acknowledged when the answer stalled, or when the send timer
    // last found it taking bytes.
    std::uint64_t takenWhenStalled = 0;
    std::chrono::milliseconds idleTimeout;
    std::chrono::milliseconds requestTimeout;
    std::chrono::milliseconds sendTimeout;
    const TorrentMap &torrents;
    SentByteCounter &sent;
    // Shared by the prototype and every connection cloned from it.
    std::shared_ptr<OpenFileTable> openFiles;
    std::shared_ptr<const HttpServingRules> servingRules;
    // Counted among the answers under way, from the complete request to the destruction.
    bool answering = false;
};

// The status code of a response from its first bytes ("HTTP/1.1 206 …"); 0 when they are
// no status line.
int statusCodeOf(const QByteArray &response);

// The responder for a routed request, with the file the torrent map holds for it; a movie is
// opened through openFiles when there is one.
std::unique_ptr<AbstractHttpFile> createHttpFile(const HttpRoute &route, const HttpRequest &request,
                                                 const TorrentMap &torrents, SentByteCounter &sent,
                                                 OpenFileTable *openFiles = nullptr);
