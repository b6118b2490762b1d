#pragma once

#include <QtGlobal>

#include <chrono>
#include <sys/types.h>
#include <vector>

// Clients that hold connections to the server and never let them end, in one of two ways:
//  - Trickle: each sends half a request header, then one more header byte every interval,
//    which keeps it within any idle rule;
//  - NeverRead: each sends a whole request for the movie through a small receive buffer
//    and never reads a byte of the answer.
// A connection the server closes is opened again at the next round. The crowd runs in a
// process of its own, so that its descriptors are not the server's, spread over several
// loopback addresses, until the object is destroyed.
class HostileCrowd
{
public:
    enum class Behaviour { Trickle, NeverRead };

    // The receive buffer of a client that never reads: the answer fills it and the
    // server's send buffer, and the rest stays with the server.
    static constexpr int neverReadBuffer = 4096;

    HostileCrowd(quint16 port, int connections, int addresses, std::chrono::milliseconds interval,
                 Behaviour behaviour = Behaviour::Trickle);
    HostileCrowd(const HostileCrowd &) = delete;
    HostileCrowd &operator=(const HostileCrowd &) = delete;
    ~HostileCrowd();

    // Starts the crowd and returns once every connection has been opened once; false when
    // the crowd could not start or took longer than timeoutMs.
    bool start(int timeoutMs);

    // The loopback address connection i comes from: 127.0.0.10 and the following ones.
    static quint32 sourceAddress(int connection, int addresses);

private:
    void run(int readyFd);
    bool open(int connection);
    // Whether the server has closed connection i, which is then opened again.
    bool closedByServer(int fd) const;

    quint16 port;
    int addresses;
    std::chrono::milliseconds interval;
    Behaviour behaviour;
    // Allocated before the crowd's process starts: the child of a threaded process should
    // allocate nothing.
    std::vector<int> sockets;
    pid_t child = -1;
};
