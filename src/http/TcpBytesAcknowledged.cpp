#include "http/TcpBytesAcknowledged.h"

// The system's own layout of the TCP information; the C library's lacks the field. Kept
// apart from the other network headers, which define some of the same names.
#include <cstddef>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

std::uint64_t tcpBytesAcknowledged(int socketDescriptor)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(socketDescriptor, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < socklen_t(offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked))
        return 0;
    return info.tcpi_bytes_acked;
}
