#pragma once

#include "common/BigNumber.h"

#include <QString>

// The process-wide registry of published torrents that the HTTP responders serve: info-hash
// to .torrent file and info-hash to movie file. Entries are only ever added and survive
// every stop and start of the server. Safe to call from any thread.

// Registers a published torrent under the hash read from number (40 hex digits, either
// case). A hash already present keeps its first paths.
void addTorrentMapping(const QString &number, const QString &torrent, const QString &pathName);

// The .torrent file registered for hash; empty when unknown or hash is not valid.
QString torrentMetadataPath(const big_number &hash);

// The movie file registered for hash; empty when unknown or hash is not valid.
QString torrentContentPath(const big_number &hash);
