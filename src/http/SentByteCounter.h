#pragma once

#include <QtGlobal>

#include <atomic>

// Total body bytes of content responses handed to clients, over every start of the HTTP
// servers that share it. Added to on the server's worker thread, read by the status page on
// the GUI thread; never reset.
class SentByteCounter
{
public:
    SentByteCounter() = default;
    SentByteCounter(const SentByteCounter &) = delete;
    SentByteCounter &operator=(const SentByteCounter &) = delete;

    void add(quint64 bytes);
    quint64 value() const;

private:
    std::atomic<quint64> total{0};
};
