#pragma once

#include <QtGlobal>

#include <functional>
#include <vector>

// How the HTTP server asks the router to forward its port while it listens. The
// application wires both calls to the torrent engine's port mapping; the HTTP library does
// not depend on the engine. Both are called on the server's worker thread, so they must be
// thread-safe. An unset hook means no mapping.
struct PortMapper
{
    // Maps TCP port to the same external port; returns the mapping indices (empty or -1
    // entries when mapping is unavailable).
    std::function<std::vector<int>(quint16 port)> addPortMapping;
    // Removes the mappings that addPortMapping returned.
    std::function<void(const std::vector<int> &indices)> deletePortMapping;

    bool isSet() const { return addPortMapping && deletePortMapping; }
};
