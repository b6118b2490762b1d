#pragma once

#include <QString>

#include <libtorrent/fwd.hpp>

// What the engine may contact. With the loopback switch on (VEXO_NETWORK=loopback) only
// addresses on this machine are allowed; otherwise everything is.

// True when the URL's host is "localhost" or a loopback address (127.0.0.0/8, ::1).
bool isLoopbackUrl(const QString &url);

// True when the engine may contact the URL under the current switch.
bool isReachableUrl(const QString &url);

// Drops the trackers and web seeds of the add parameters (including those inside its
// metainfo) that the current switch does not allow; under loopback also the peers on other
// machines (a magnet link may name some) and any DHT nodes.
// Without the switch the parameters are left alone.
void restrictToReachable(lt::add_torrent_params &params);
