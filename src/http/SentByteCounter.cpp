/*
 * Keeps the totals in relaxed atomics: no addition is lost, but totals read together are not a
 * snapshot of one moment.
 */
#include "http/SentByteCounter.h"

void SentByteCounter::add(quint64 bytes)
{
    total.fetch_add(bytes, std::memory_order_relaxed);
}

quint64 SentByteCounter::value() const
{
    return total.load(std::memory_order_relaxed);
}

void SentByteCounter::countResponse(int statusCode)
{
    if (statusCode < firstCode || statusCode > lastCode)
        return;
    // Status 404 is counted in slot 404 - 100 = 304.
    byStatus[std::size_t(statusCode - firstCode)].fetch_add(1, std::memory_order_relaxed);
}

std::map<int, quint64> SentByteCounter::responses() const
{
    std::map<int, quint64> counts;
    for (std::size_t i = 0; i < byStatus.size(); ++i) {
        const quint64 count = byStatus[i].load(std::memory_order_relaxed);
        // Codes that were not answered yet are left out of the map.
        if (count != 0)
            counts.emplace(firstCode + int(i), count);
    }
    return counts;
}
