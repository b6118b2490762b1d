/*
 * Keeps one reference reading and moves it only when the meter starts over or at least half a
 * second has passed.
 */
#include "common/ByteRateMeter.h"

qint64 ByteRateMeter::read(quint64 total, qint64 msecs)
{
    if (!started || total < lastTotal || msecs < lastMsecs) {
        started = true;
        lastTotal = total;
        lastMsecs = msecs;
        current = 0;
        return current;
    }
    const qint64 elapsed = msecs - lastMsecs;
    if (elapsed < kShortestIntervalMs)
        return current;
    // 2,000 more bytes over 500 ms give 4,000 bytes/s.
    current = qint64((total - lastTotal) * 1000 / quint64(elapsed));
    lastTotal = total;
    lastMsecs = msecs;
    return current;
}
