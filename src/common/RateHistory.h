#pragma once

#include <QtGlobal>

#include <array>
#include <vector>

// The upload rates of the last minutes, one sample a second, in a ring of fixed size: the
// oldest sample gives way to the newest, so the memory it takes never grows.
class RateHistory
{
public:
    // Ten minutes of one sample a second.
    static constexpr int capacity = 600;

    struct Sample
    {
        qint64 bittorrent = 0;
        qint64 http = 0;
    };

    void add(const Sample &sample);
    // The samples kept, oldest first.
    std::vector<Sample> samples() const;

private:
    std::array<Sample, capacity> ring{};
    int next = 0;
    int count = 0;
};
