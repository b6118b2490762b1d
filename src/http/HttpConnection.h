#pragma once

#include "http/AbstractHttpFile.h"
#include "http/HttpRequestParser.h"
#include "http/TcpConnectionBase.h"

#include <QByteArray>

#include <chrono>
#include <memory>

// One accepted HTTP client: reads one request, lets the responder that routing chose
// produce the answer chunk by chunk, writes each chunk completely before asking for the
// next, then closes (no keep-alive). An idle timer drops a client that neither sends nor
// takes data for longer than the idle limit.
class HttpConnection : public TcpConnectionBase
{
public:
    static constexpr std::chrono::milliseconds defaultIdleTimeout{10000};
    static constexpr int receiveBufferSize = 512;
    static constexpr unsigned int idleTimerId = 2;

    explicit HttpConnection(boost::asio::io_context &ioContext,
                            std::chrono::milliseconds idleTimeout = defaultIdleTimeout);
    ~HttpConnection() override;

    std::shared_ptr<TcpConnectionBase> clone() const override;
    void connected() override;

    // Connection objects alive in this process.
    static int liveCount();

protected:
    void readCompleted(std::size_t bytes) override;
    void writeCompleted(std::size_t bytes) override;
    void timerCompleted(unsigned int id) override;

private:
    void respond();
    void sendNextChunk();

    QByteArray readBuffer;
    int written = 0;
    QByteArray writeBuffer;
    HttpRequestParser parser;
    std::unique_ptr<AbstractHttpFile> httpFile;
    std::chrono::steady_clock::time_point lastActivity;
    std::chrono::milliseconds idleTimeout;
};

// The responder for a routed request.
std::unique_ptr<AbstractHttpFile> createHttpFile(HttpRequestParser::RequestType type,
                                                 const HttpRequestParser &parser);
