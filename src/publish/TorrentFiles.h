#pragma once

#include "common/BigNumber.h"
#include "common/FileVersion.h"
#include "torrent/MetainfoChecks.h"

#include <QString>

// Where published torrents live and how their names are made; what their metainfo says of
// the movies is the engine's to check (torrent/MetainfoChecks.h). Existing installations
// depend on these names: never change the scheme of torrentFilePath.

// The application directory joined with "torrents".
QString torrentsDir();

// torrentsDir()/<key hash><movie file name>.torrent, the key hash being the earlier Qt
// generation's string hash of the publication key, in decimal.
QString torrentFilePath(const QString &key, const QString &movie);

// The torrent of a movie that shares its file name with a movie listed before it in the
// same published directory (torrentFilePath would give both the same file):
// torrentsDir()/<key hash>/<movie path relative to the root>.torrent. Stable across
// rescans and restarts, and never equal to a torrentFilePath name.
QString nestedTorrentFilePath(const QString &key, const QString &rootPath, const QString &movie);

// infoHashOfTorrentFile of torrentFilePath(key, movie).
big_number infoHashOf(const QString &key, const QString &movie);
