#pragma once

#include <QString>

#include <libtorrent/fwd.hpp>
#include <libtorrent/session_params.hpp>

// The session's saved settings and state, ".ses_state" in the metadata directory: read when
// the session is built, written when it ends.
class SessionStateFile
{
public:
    explicit SessionStateFile(const QString &dir);

    // What the file holds (nothing when it is missing or unreadable), made idle: the session
    // built from it listens nowhere, and DHT, local peer discovery and port mapping stay off
    // until start.
    lt::session_params load() const;
    void save(const lt::session &session) const;

private:
    const QString path;
};
