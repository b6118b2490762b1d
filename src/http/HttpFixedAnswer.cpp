/*
 * Hands out a response built beforehand, header included, as one chunk, then an empty one that
 * makes HttpConnection close.
 */
#include "http/HttpFixedAnswer.h"

#include "http/HttpRequest.h"
#include "http/HttpResponseHeader.h"

// The base gets a blank request because readData consults none: a client's Range cannot shorten
// the answer.
HttpFixedAnswer::HttpFixedAnswer(QByteArray response)
    : AbstractHttpFile(HttpRequest()), answer(std::move(response))
{
}

HttpFixedAnswer::~HttpFixedAnswer() = default;

void HttpFixedAnswer::readData(QByteArray &out)
{
    if (state >= StateContentReplied) {
        out.clear();
        state = StateHttpReplied;
        return;
    }
    out = answer;
    state = StateContentReplied;
}

QByteArray HttpFixedAnswer::healthCheck(bool available)
{
    const QByteArray body =
        available ? QByteArrayLiteral("ok\n") : QByteArrayLiteral("unavailable\n");
    HttpResponseHeader header(available ? 200 : 503, available ? "OK" : "Service Unavailable");
    // Counts the line feed too: 3 for ok, 12 for unavailable.
    header.addNumber("Content-Length", body.size());
    header.addValue("Content-Type", "text/plain");
    // A cached reply would hide a change of state from the next check.
    header.addValue("Cache-Control", "no-store");
    header.addValue("Server", "Nginx");
    header.addValue("Connection", "Close");
    return header.toByteArray() + body;
}
