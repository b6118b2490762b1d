/*
 * Forwards a TCP port under the same external number and returns the handles the caller must keep
 * for remove.
 */
#include "torrent/PortMappings.h"

#include "common/AppPaths.h"

#include <libtorrent/session.hpp>

PortMappings::PortMappings(lt::session &session) : session(session) {}

std::vector<lt::port_mapping_t> PortMappings::add(int port)
{
    if (loopbackOnly() || port <= 0 || port > 65535)
        return {};
    return session.add_port_mapping(lt::portmap_protocol::tcp, port, port);
}

void PortMappings::remove(const std::vector<lt::port_mapping_t> &mappings)
{
    for (const lt::port_mapping_t mapping : mappings) {
        // A negative index is libtorrent's mark for no mapping.
        if (static_cast<int>(mapping) >= 0)
            session.delete_port_mapping(mapping);
    }
}
