#include "http/SentByteCounter.h"

void SentByteCounter::add(quint64 bytes)
{
    total += bytes;
}

quint64 SentByteCounter::value() const
{
    return total.load();
}
