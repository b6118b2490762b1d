#include "RawClient.h"

#include <QDeadlineTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

RawClient::RawClient(quint16 port, int receiveBuffer) : RawClient()
{
    if (fd < 0)
        return;
    // Set before connecting, because TCP settles its window scaling during the handshake.
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (!connectTo(port)) {
        ::close(fd);
        // Marks the descriptor as gone, so that the destructor does not close it a second time.
        fd = -1;
    }
}

RawClient::RawClient() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}

bool RawClient::connectTo(quint16 port, const char *sourceAddress)
{
    if (fd < 0 || connected)
        return false;
    // Without this the kernel may merge small writes, and the packet sizes given to send would be
    // lost.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (sourceAddress) {
        // The port stays 0, so the kernel picks a free one.
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (::inet_pton(AF_INET, sourceAddress, &source.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof source) != 0)
            return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    return connected;
}

RawClient::~RawClient()
{
    if (fd >= 0)
        ::close(fd);
}

void RawClient::send(const QByteArray &data, int packetSize)
{
    // With packetSize 4, 10 bytes go out as 4, 4 and 2. Empty data gives a step of 0, but the loop
    // then never runs.
    const int step = packetSize > 0 ? packetSize : int(data.size());
    for (int at = 0; at < data.size(); at += step) {
        const QByteArray packet = data.mid(at, step);
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the process.
        if (::send(fd, packet.constData(), size_t(packet.size()), MSG_NOSIGNAL) < 0)
            return;
    }
}

QByteArray RawClient::readSome(int max, int timeoutMs)
{
    QByteArray out(max, Qt::Uninitialized);
    pollfd p{fd, POLLIN, 0};
    // A timeout also returns nothing but leaves closedByPeer unset, so closed() tells the two
    // cases apart.
    if (::poll(&p, 1, timeoutMs) <= 0)
        return QByteArray();
    const ssize_t n = ::recv(fd, out.data(), size_t(max), 0);
    out.resize(n > 0 ? int(n) : 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
        closedByPeer = true;
    return out;
}

QByteArray RawClient::readToEnd(int timeoutMs)
{
    QByteArray all;
    const QDeadlineTimer deadline(timeoutMs);
    // The deadline covers the whole read: once 12000 of 30000 ms are used, the next wait lasts at
    // most 18000.
    while (!closedByPeer && !deadline.hasExpired())
        all += readSome(256 * 1024, int(qMax<qint64>(1, deadline.remainingTime())));
    return all;
}

QByteArray httpRequest(const QByteArray &path, const QByteArray &fields, const QByteArray &method)
{
    // Each line in fields must bring its own CRLF, since only the empty line is added here.
    return method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n";
}

QByteArray exchange(quint16 port, const QByteArray &request, int packetSize)
{
    RawClient client(port);
    client.send(request, packetSize);
    return client.readToEnd();
}

QByteArray headerOf(const QByteArray &response)
{
    const int end = int(response.indexOf("\r\n\r\n"));
    // For "HTTP/1.1 200 OK\r\n\r\nhi" end is 15, so the header is the first 19 bytes and bodyOf
    // returns "hi".
    return end < 0 ? response : response.left(end + 4);
}

QByteArray bodyOf(const QByteArray &response)
{
    const int end = int(response.indexOf("\r\n\r\n"));
    return end < 0 ? QByteArray() : response.mid(end + 4);
}
