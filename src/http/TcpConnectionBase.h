#pragma once

#include "http/ConnectionRegistry.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <sys/types.h>

// A generic asynchronous connection: one socket, reads, writes and named timers. It is
// always held by a shared pointer, and every pending wait for the socket or a timer holds
// one more, so the connection lives exactly as long as something is pending on it; when the
// last operation completes without starting another, it is destroyed and its socket
// closes. Everything runs on the thread of its I/O context.
//
// Reads and writes are tried on the socket at once, and only a socket that is not ready
// is handed to the I/O context to wait for. Most short requests arrive with the connection
// and most short answers fit in the socket's buffer, so such a client is served with the
// system calls that move its bytes and nothing else: no registration with the event loop,
// no change of the socket's mode, no timer. A socket that has to wait joins the I/O
// context's SocketPoller once and stays there until it closes. Completions of operations
// that did not wait are called from within the call that started them (never nested: a
// completion that starts the next operation returns before that one is tried).
class SocketPoller;

class TcpConnectionBase : public std::enable_shared_from_this<TcpConnectionBase>
{
public:
    explicit TcpConnectionBase(boost::asio::io_context &ioContext);
    TcpConnectionBase(const TcpConnectionBase &) = delete;
    TcpConnectionBase &operator=(const TcpConnectionBase &) = delete;
    virtual ~TcpConnectionBase();

    // A new, unconnected connection of the same concrete class on the same I/O context;
    // the base has nothing to copy and returns null.
    virtual std::shared_ptr<TcpConnectionBase> clone() const;

    // Takes over an accepted socket in non-blocking mode; it closes with the connection.
    void adopt(int socketDescriptor);

    // Called once when the socket has been accepted.
    virtual void connected();

    boost::asio::io_context &ioContext() const { return context; }

    // The connection's place in the server's books, from its admission until it closes.
    ConnectionRegistry::Entry &registryEntry() { return entry; }

    // Tells the client that nothing more will be sent or read, before closing.
    void shutdown();
    // Closes the socket, cancels every timer and leaves the server's books, so that the
    // connection is released as soon as its pending operations have completed. Errors are
    // ignored.
    void close();
    // Closes with a reset: what the client has not taken is dropped at once instead of
    // waiting in the system's buffers for a client that does not read.
    void abort();

    // From the SocketPoller: the socket may be ready for the pending operation.
    void socketReady();

protected:
    // After a successful read of bytes bytes into the buffer given to asyncRead.
    virtual void readCompleted(std::size_t bytes) = 0;
    // After a successful write of bytes bytes (possibly fewer than asked for).
    virtual void writeCompleted(std::size_t bytes) = 0;
    // When timer id expired normally (not when it was cancelled).
    virtual void timerCompleted(unsigned int id) = 0;
    // Called once, the first time the connection has to wait for its client; what guards
    // a waiting connection (timers) starts here.
    virtual void waitStarted();
    // Called each time the pending write has to wait for the client to take bytes; it may
    // replace the write by another one (asyncWrite) with fewer bytes to keep meanwhile.
    virtual void writeWaits();

    // The buffer must stay alive and unchanged until the completion call. On error nothing
    // is called and the connection closes: a client that is gone keeps neither a descriptor
    // nor its place in the server's books until the idle timer notices. One read or write
    // is pending at a time.
    void asyncRead(char *data, std::size_t size);
    // lastBytes: nothing follows these bytes but the close, so that their last segment can
    // wait for it and carry the connection's end along, one packet fewer for either side.
    // moreFollows: other bytes follow at once (asyncSendFile), and these travel with them.
    void asyncWrite(const char *data, std::size_t size, bool lastBytes = false,
                    bool moreFollows = false);
    // Sends up to size bytes of the open file from offset, handed by the system from its
    // cache straight to the socket; completes like a write, with the bytes the socket took.
    // The end of the file before size bytes closes the connection like an error.
    void asyncSendFile(int file, std::int64_t offset, std::size_t size);

    // Bytes the client has acknowledged of all that was written to it.
    std::uint64_t bytesTaken() const;

    // Starts timer id; does nothing while a timer with that id is pending.
    void startTimer(std::chrono::steady_clock::duration duration, unsigned int id);
    // Cancels timer id, if pending; timerCompleted is not called for it. A timer that has
    // already expired may still have its completion on the way.
    void stopTimer(unsigned int id);

private:
    enum class Operation { None, Read, Write };

    // One try of the pending operation's system call.
    ssize_t transfer(Operation operation);
    // Carries out the pending operation, and those its completions start, until one has to
    // wait for the socket, none is left, or the connection has had its turn.
    void perform();
    // Has the socket watched, if it is not yet, until it is ready for the pending operation.
    void waitForSocket();

    boost::asio::io_context &context;
    int descriptor = -1;
    // The poller that watches the socket, from the first wait on, and for what.
    SocketPoller *poller = nullptr;
    Operation watchedFor = Operation::None;
    Operation pending = Operation::None;
    char *buffer = nullptr;
    std::size_t bufferSize = 0;
    bool performing = false;
    bool waited = false;
    // The last bytes were handed to the kernel to be sent together with the close.
    bool lastBytesHeld = false;
    // The pending write's bytes go out with those of the next one.
    bool moreHeld = false;
    // The file the pending write sends from instead of the buffer, and where.
    int sourceFile = -1;
    std::int64_t sourceOffset = 0;
    std::map<unsigned int, std::unique_ptr<boost::asio::steady_timer>> timers;
    ConnectionRegistry::Entry entry;
};
