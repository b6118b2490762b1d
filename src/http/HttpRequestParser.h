#pragma once

#include "http/HttpRequest.h"

#include <QByteArray>

// Assembles one HTTP request from the bytes of a connection, as they arrive.
class HttpRequestParser
{
public:
    enum AppendResult {
        AppendRequestPending = 0,  // more bytes are needed
        AppendRequestError = 1,    // the request is malformed
        AppendRequestFinished = 2, // header and body are complete
    };

    // Largest request header accepted, final empty line included; a client that sends more
    // without ending its header is treated as malformed.
    static constexpr int maxHeaderSize = 8 * 1024;

    // Takes the next bytes of the connection. Once the header is complete, exactly
    // Content-Length body bytes may follow; any more (a second request in the same read,
    // say) make the request malformed. After an error every further call is an error too.
    AppendResult append(const char *data, int length);

    const HttpRequest &request() const { return header; }

private:
    AppendResult fail();
    void extractRange();

    bool headerDone = false;
    bool failed = false;
    QByteArray headerBytes;
    // Only the size of the body matters, so its bytes are counted, not kept.
    quint64 bodyBytes = 0;
    HttpRequest header;
};
