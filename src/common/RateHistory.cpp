/*
 * Once the ring is full, the next slot to write holds the oldest sample.
 */
#include "common/RateHistory.h"

void RateHistory::add(const Sample &sample)
{
    ring[size_t(next)] = sample;
    next = (next + 1) % capacity;
    if (count < capacity)
        ++count;
}

std::vector<RateHistory::Sample> RateHistory::samples() const
{
    std::vector<Sample> ordered;
    ordered.reserve(size_t(count));
    // When full with next at 5, this is (5 - 600 + 600) % 600 = 5; adding capacity avoids a
    // negative remainder.
    const int first = (next - count + capacity) % capacity;
    for (int i = 0; i < count; ++i)
        ordered.push_back(ring[size_t((first + i) % capacity)]);
    return ordered;
}
