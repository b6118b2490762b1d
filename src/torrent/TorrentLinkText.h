#pragma once

#include <QString>

// The web-seed URL carried by a magnet link after "&http_seed=" (everything that follows,
// undecoded); a null string when the link has none.
QString parseHttpSeed(const QString &uri);

// The address of the .torrent file on the server that a web-seed URL points at: the URL
// cut after its first run of 40 letters, digits or underscores (the info-hash) with
// "/TORRENT" appended; a null string when the URL holds no such run.
QString metadataUrl(const QString &url);
