/*
 * Serves one canned 400 page: the first read yields the whole response, the next an empty buffer,
 * on which HttpConnection closes.
 */
#include "http/HttpBadRequest.h"

#include "http/HttpLog.h"
#include "http/HttpRequest.h"

HttpBadRequest::HttpBadRequest(const HttpRequest &request) : AbstractHttpFile(request) {}

HttpBadRequest::~HttpBadRequest() = default;

void HttpBadRequest::readData(QByteArray &out)
{
    if (state > StateSourceDry) {
        out.clear();
        state = StateHttpReplied;
        return;
    }
    qCDebug(lcHttp) << "400 Bad Request";
    // Content-Length is counted by hand: the two body lines hold 45 and 44 bytes, 89 together, so
    // an edit to the page must update it.
    out = fixedAnswer(QByteArrayLiteral("HTTP/1.1 400 Bad Request\r\n"
                                        "Content-Length: 89\r\n"
                                        "Content-Type: text/html\r\n"
                                        "Server: Nginx\r\n"
                                        "\r\n"
                                        "<html><head><title>Bad Request</title></head>"
                                        "<body><h1>400 Bad Request</h1></body></html>"));
    state = StateContentReplied;
}
