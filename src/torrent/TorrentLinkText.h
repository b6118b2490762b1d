#pragma once

#include "common/BigNumber.h"

#include <QString>

#include <libtorrent/add_torrent_params.hpp>

#include <optional>

// The web-seed URL carried by a magnet link after "&http_seed=" (everything that follows,
// undecoded); a null string when the link has none.
QString parseHttpSeed(const QString &uri);

// The address of the .torrent file on the server that a web-seed URL points at: the URL
// cut after its first run of 40 letters, digits or underscores (the info-hash) with
// "/TORRENT" appended; a null string when the URL holds no such run.
QString metadataUrl(const QString &url);

// The info-hash a magnet link names; false when the text is not a magnet link the torrent
// library can read.
bool magnetLinkHash(const QString &uri, big_number *hash);

// True when the text starts with "magnet:" in any letter case.
bool isMagnetLink(const QString &uri);

// The torrent a magnet link names, with the web seed of its "&http_seed=" part among the
// URL seeds; empty when the link is not one the torrent library can read.
std::optional<lt::add_torrent_params> parseMagnetLink(const QString &uri);
