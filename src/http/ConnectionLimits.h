#pragma once

#include <algorithm>
#include <chrono>

// How much of the server one client, or all of them together, may hold. A connection that
// has not sent its whole request yet costs the server a descriptor and nothing else, and
// one whose client has stopped taking its answer little more; these limits keep such
// connections from crowding out the players that are being served.
struct ConnectionLimits
{
    static constexpr std::chrono::milliseconds defaultRequestTimeout{30000};
    static constexpr std::chrono::milliseconds defaultSendTimeout{30000};
    // When the process runs out of descriptors, a batch of connections is closed at once:
    // answers among them are only those whose client has taken nothing for this long. A
    // client that reads empties a full socket buffer far sooner; one that does not has
    // stopped reading, or reads too little to be a player. (At the ceiling, one newcomer
    // takes the place of the one answer stalled longest, however long that is.)
    static constexpr std::chrono::milliseconds shortageStall{2000};
    static constexpr int defaultMaxConnectionsPerAddress = 256;
    // The automatic ceiling: half the open-file limit, so that the torrent engine, the
    // movie files being sent and the rest of the program keep the other half, and no more
    // than this.
    static constexpr int automaticMaxConnectionsCap = 4096;

    // A request (header and any body) must be complete this long after the connection was
    // accepted, however its bytes trickle in; otherwise the connection closes unanswered.
    std::chrono::milliseconds requestTimeout = defaultRequestTimeout;
    // An answer whose client takes no byte of it for this long is closed.
    std::chrono::milliseconds sendTimeout = defaultSendTimeout;
    // Open connections at most; 0 chooses automatically from the open-file limit.
    int maxConnections = 0;
    // Open connections from one client address at most. Many players may share one
    // address behind a router, hence the generous default.
    int maxConnectionsPerAddress = defaultMaxConnectionsPerAddress;

    // maxConnections, or the automatic ceiling for the given open-file limit.
    int resolvedMaxConnections(unsigned long long openFileLimit) const
    {
        if (maxConnections > 0)
            return maxConnections;
        if (openFileLimit == 0)
            return automaticMaxConnectionsCap;
        return int(
            std::clamp<unsigned long long>(openFileLimit / 2, 1, automaticMaxConnectionsCap));
    }
};
