#pragma once

#include <cstdint>

// Bytes of what was sent on a TCP socket that its peer has acknowledged so far: what the
// client has taken, as opposed to what the server has handed to the system. 0 when the
// system cannot tell.
std::uint64_t tcpBytesAcknowledged(int socketDescriptor);
