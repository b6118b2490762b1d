/*
 * Keeps spare buffers on a per-thread stack, which needs no lock; spareBytes follows the capacity
 * of each buffer that enters or leaves.
 */
#include "http/ChunkBufferPool.h"

ChunkBufferPool &ChunkBufferPool::forThisThread()
{
    thread_local ChunkBufferPool pool;
    return pool;
}

QByteArray ChunkBufferPool::take()
{
    if (spare.empty())
        return QByteArray();
    QByteArray buffer = std::move(spare.back());
    spare.pop_back();
    spareBytes -= buffer.capacity();
    return buffer;
}

void ChunkBufferPool::give(QByteArray &&buffer)
{
    // Shared or tiny buffers are not worth keeping.
    if (!buffer.isDetached() || buffer.capacity() < 4096)
        return;
    if (spare.size() >= maxSpare || spareBytes + buffer.capacity() > maxSpareBytes)
        return;
    // resize keeps the allocation, which clear() would drop, so take() later subtracts the
    // capacity added here.
    buffer.resize(0);
    spareBytes += buffer.capacity();
    spare.push_back(std::move(buffer));
}
