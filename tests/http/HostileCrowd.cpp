#include "HostileCrowd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Half a request for a movie: the header never ends, it only grows by one byte a round.
constexpr char halfRequest[] =
    "GET /0123456789ABCDEF0123456789ABCDEF01234567/movie.mkv HTTP/1.1\r\n"
    "Host: 127.0.0.1\r\nUser-Agent: ";
constexpr char wholeRequest[] =
    "GET /0123456789ABCDEF0123456789ABCDEF01234567/movie.mkv HTTP/1.1\r\n"
    "Host: 127.0.0.1\r\n\r\n";

} // namespace

HostileCrowd::HostileCrowd(quint16 port, int connections, int addresses,
                           std::chrono::milliseconds interval, Behaviour behaviour)
    : port(port), addresses(addresses), interval(interval), behaviour(behaviour),
      sockets(size_t(connections), -1)
{
}

bool HostileCrowd::closedByServer(int fd) const
{
    // The server never answers half a request, so anything readable on a trickling
    // connection is the end of the stream or an error. A client that never reads sees the
    // server's reset, or an end it can tell without reading what comes before it.
    pollfd p{fd, short(behaviour == Behaviour::Trickle ? POLLIN : POLLRDHUP), 0};
    return ::poll(&p, 1, 0) > 0;
}

HostileCrowd::~HostileCrowd()
{
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

quint32 HostileCrowd::sourceAddress(int connection, int addresses)
{
    return (127u << 24) | quint32(10 + connection % addresses);
}

bool HostileCrowd::start(int timeoutMs)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return false;
    child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        run(ready[1]);
        ::_exit(0);
    }
    ::close(ready[1]);
    bool started = false;
    if (child > 0) {
        pollfd p{ready[0], POLLIN, 0};
        char byte = 0;
        started = ::poll(&p, 1, timeoutMs) > 0 && ::read(ready[0], &byte, 1) == 1;
    }
    ::close(ready[0]);
    return started;
}

bool HostileCrowd::open(int connection)
{
    int &fd = sockets[size_t(connection)];
    if (fd >= 0)
        ::close(fd);
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    // The port is chosen at connect, per destination, so that thousands of reconnections
    // from one address do not run out of ports.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    const bool reads = behaviour == Behaviour::Trickle;
    if (!reads)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &neverReadBuffer, sizeof neverReadBuffer);
    const char *request = reads ? halfRequest : wholeRequest;
    const size_t requestSize = reads ? sizeof halfRequest - 1 : sizeof wholeRequest - 1;
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(sourceAddress(connection, addresses));
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof source) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr *>(&server), sizeof server) != 0 ||
        ::send(fd, request, requestSize, MSG_NOSIGNAL) < 0) {
        ::close(fd);
        fd = -1;
        return false;
    }
    return true;
}

void HostileCrowd::run(int readyFd)
{
    // Only system calls from here on. The crowd ends with the test process, even when that
    // one is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    const int count = int(sockets.size());
    for (int i = 0; i < count; ++i)
        open(i);
    const char byte = 'x';
    [[maybe_unused]] const ssize_t written = ::write(readyFd, &byte, 1);
    ::close(readyFd);
    const useconds_t pause = useconds_t(interval.count() * 1000);
    for (;;) {
        ::usleep(pause);
        for (int i = 0; i < count; ++i) {
            const int fd = sockets[size_t(i)];
            if (fd < 0 || closedByServer(fd) ||
                (behaviour == Behaviour::Trickle &&
                 ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0))
                open(i);
        }
    }
}
