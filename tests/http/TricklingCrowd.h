#pragma once

#include <QtGlobal>

#include <chrono>
#include <sys/types.h>
#include <vector>

// Clients that hold connections to the server with requests that never end: each sends
// half a request header, then one more header byte every interval, which keeps it within
// any idle rule; a connection the server closes is opened again at the next round. The
// crowd runs in a process of its own, so that its descriptors are not the server's, spread
// over several loopback addresses, until the object is destroyed.
class TricklingCrowd
{
public:
    TricklingCrowd(quint16 port, int connections, int addresses,
                   std::chrono::milliseconds interval);
    TricklingCrowd(const TricklingCrowd &) = delete;
    TricklingCrowd &operator=(const TricklingCrowd &) = delete;
    ~TricklingCrowd();

    // Starts the crowd and returns once every connection has been opened once; false when
    // the crowd could not start or took longer than timeoutMs.
    bool start(int timeoutMs);

    // The loopback address connection i comes from: 127.0.0.10 and the following ones.
    static quint32 sourceAddress(int connection, int addresses);

private:
    void run(int readyFd);
    bool open(int connection);

    quint16 port;
    int addresses;
    std::chrono::milliseconds interval;
    // Allocated before the crowd's process starts: the child of a threaded process should
    // allocate nothing.
    std::vector<int> sockets;
    pid_t child = -1;
};
