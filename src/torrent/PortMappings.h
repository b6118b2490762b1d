#pragma once

#include <libtorrent/fwd.hpp>
#include <libtorrent/portmap.hpp>

#include <vector>

// TCP ports forwarded on the router by the session's UPnP and NAT-PMP mappers. Thread-safe:
// the session serialises the calls.
class PortMappings
{
public:
    explicit PortMappings(lt::session &session);

    // Empty under loopback or for a port outside 1..65535.
    std::vector<lt::port_mapping_t> add(int port);
    void remove(const std::vector<lt::port_mapping_t> &mappings);

private:
    lt::session &session;
};
