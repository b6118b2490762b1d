#pragma once

#include <QtGlobal>

// The rate of a byte total that only grows (what a server sent so far), from readings of the
// total taken now and then: the growth since the previous reading over the time between
// them. Readings closer together than half a second keep the rate of the previous interval,
// so a reader that asks twice in a row sees no false zero. A total that shrinks (a counter
// that started over) starts the meter over.
class ByteRateMeter
{
public:
    // Takes a reading of total at msecs on a monotonic clock; returns the rate in bytes/s.
    qint64 read(quint64 total, qint64 msecs);
    // The rate of the last reading.
    qint64 rate() const { return current; }

private:
    static constexpr qint64 kShortestIntervalMs = 500;
    bool started = false;
    quint64 lastTotal = 0;
    qint64 lastMsecs = 0;
    qint64 current = 0;
};
