#pragma once

#include <QtGlobal>

#include <array>
#include <atomic>
#include <map>

// Totals of what the HTTP server answered, over every start of the HTTP servers that share
// it: body bytes of content responses handed to clients, and responses by status code.
// Added to on the server's worker threads, read by the status page, the status command and
// the metrics on the services' thread; never reset.
class SentByteCounter
{
public:
    SentByteCounter() = default;
    SentByteCounter(const SentByteCounter &) = delete;
    SentByteCounter &operator=(const SentByteCounter &) = delete;

    void add(quint64 bytes);
    quint64 value() const;

    // One response with this status (100..599; anything else is not counted).
    void countResponse(int statusCode);
    // The status codes answered so far, with how many times each.
    std::map<int, quint64> responses() const;

private:
    static constexpr int firstCode = 100;
    static constexpr int lastCode = 599;

    std::atomic<quint64> total{0};
    // One slot per code, so that counting takes no lock on the server's thread.
    std::array<std::atomic<quint64>, lastCode - firstCode + 1> byStatus{};
};
