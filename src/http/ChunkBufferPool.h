#pragma once

#include <QByteArray>

#include <vector>

// Memory for response chunks, passed from finished responses to new ones. A buffer freed
// after every response is handed back to the system and the next one has to be faulted in
// and cleared page by page again, which costs a short range about as much as reading it;
// a buffer kept here is reused as it is. It keeps at most maxSpare buffers and
// maxSpareBytes of memory. One pool per thread, used by the connections of that thread.
class ChunkBufferPool
{
public:
    static constexpr std::size_t maxSpare = 16;
    static constexpr qsizetype maxSpareBytes = 8 * 1024 * 1024;

    // The pool of the calling thread.
    static ChunkBufferPool &forThisThread();

    // An empty buffer, with the memory of a finished response's when there is one.
    QByteArray take();
    // Keeps the memory of a buffer that is no longer needed, within the limits.
    void give(QByteArray &&buffer);

private:
    std::vector<QByteArray> spare;
    qsizetype spareBytes = 0;
};
