#pragma once

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

class RefusalLog;
class TcpConnectionBase;

// The server's books on its open connections: how many there are, how many come from each
// client address, which of them still wait for their request, oldest first, and which are
// answers that wait for their client to take bytes, longest stalled first. Every
// operation costs the same however many connections are open. The accepting thread admits
// connections and closes the oldest waiting ones; each connection updates its own entry on
// the thread of its I/O loop, which may be another: the books are kept under a lock.
class ConnectionRegistry : public std::enable_shared_from_this<ConnectionRegistry>
{
public:
    using Address = boost::asio::ip::address;

    using Clock = std::chrono::steady_clock;

    struct Stalled
    {
        Clock::time_point since;
        std::weak_ptr<TcpConnectionBase> connection;
    };

    // A connection's place in the books, held by the connection itself. It ends when the
    // connection closes or is destroyed, or silently when the registry is gone first.
    class Entry
    {
    public:
        Entry() = default;
        Entry(const Entry &) = delete;
        Entry &operator=(const Entry &) = delete;
        ~Entry() { leave(); }

        // The connection has to wait for its request: from now on it counts as waiting
        // (one whose request came with it never does), until requestReceived.
        void requestWaits();
        // The whole request has arrived: the connection no longer waits, and is never
        // closed to make room for others. False when it was chosen to make room before its
        // request arrived: it is on its way to being closed and must not be answered.
        bool requestReceived();
        // Counts a connection closed because its request did not arrive in time.
        void requestTimedOut();
        // The answer waits for its client to take bytes: from now on it counts as stalled,
        // until answerMoved.
        void answerStalled();
        // The client took bytes of its answer again.
        void answerMoved();
        // Counts an answer closed because its client took nothing for the send timeout.
        void answerTimedOut();
        // Takes the connection out of the books.
        void leave();

    private:
        friend class ConnectionRegistry;

        std::weak_ptr<ConnectionRegistry> registry;
        // The connection's address and its count in the registry's table; elements of the
        // table keep their place when it grows.
        std::pair<const Address, int> *address = nullptr;
        std::list<std::weak_ptr<TcpConnectionBase>>::iterator waitingAt;
        bool waiting = false;
        std::weak_ptr<TcpConnectionBase> connection;
        std::list<Stalled>::iterator stalledAt;
        bool stalled = false;
        // Counted in the books: from add until it leaves or is chosen to make room.
        bool counted = false;
    };

    explicit ConnectionRegistry(RefusalLog &log);
    ConnectionRegistry(const ConnectionRegistry &) = delete;
    ConnectionRegistry &operator=(const ConnectionRegistry &) = delete;
    ~ConnectionRegistry();

    // Enters an accepted connection under its client address. The registry must be held
    // by a shared pointer.
    void add(TcpConnectionBase &connection, const Address &address);

    int openCount() const;
    int countFrom(const Address &address) const;

    struct Closed
    {
        int count = 0;          // connections taken out of the books
        int stalled = 0;        // of them, answers whose client had stopped taking bytes
        bool elsewhere = false; // some of them are closed by other loops
    };
    // Closes up to count connections to make room: first those that have waited longest
    // for their request, then answers that have waited at least stalledFor for their
    // client to take bytes, longest first. Answers being written are never among them
    // (their write does not wait). They leave
    // the books at once; those of the calling thread's I/O loop close at once too, the
    // others as soon as their own loop gets to it. When some were left to other loops,
    // allClosed is called once the last of them has closed, on the thread that closed it.
    Closed makeRoom(int count, Clock::duration stalledFor, std::function<void()> allClosed = {});

private:
    struct AddressHash
    {
        std::size_t operator()(const Address &address) const;
    };

    // Both with the lock held.
    void stopWaiting(Entry &entry);
    void stopStalling(Entry &entry);
    void remove(Entry &entry);

    RefusalLog &refusals;
    mutable std::mutex mutex;
    std::unordered_map<Address, int, AddressHash> perAddress;
    std::list<std::weak_ptr<TcpConnectionBase>> waiting;
    // Answers in the order they stalled, which is the order of their times.
    std::list<Stalled> stalled;
    int open = 0;
};
