#pragma once

#include "common/BigNumber.h"
#include "common/FileVersion.h"

#include <QString>

#include <libtorrent/fwd.hpp>

struct SeedRequest;

// Whether a .torrent file still describes the movie it was made from.

// The info-hash of a .torrent file; the all-zero hash (with a warning) when the file is
// missing or does not parse.
big_number infoHashOfTorrentFile(const QString &path);

// infoHashOfTorrentFile, refused (all-zero hash, with a warning) when the torrent plainly
// does not describe the movie: a single file of the movie's size. With checkContent the
// first and last pieces are hashed as well, which tells apart two files of one name and
// size. A movie that does not exist (an unmounted disk) is not held against the torrent.
big_number infoHashOfTorrentFor(const QString &torrentPath, const QString &movie,
                                bool checkContent);

// The check of infoHashOfTorrentFor on metainfo already parsed from torrentPath; a
// movieSize of zero or more is the movie's size as just found, which spares asking again.
bool torrentDescribesMovie(const lt::torrent_info &info, const QString &torrentPath,
                           const QString &movie, bool checkContent, qint64 movieSize = -1);

// Whether the movie below root (opened without following links, see openBeneath) is still
// the content the torrent was made from, and which file that is. The torrent must be a
// single file of the movie's size. `known` is the version the movie had when it was hashed
// or last confirmed, if known: the very same file is confirmed as it is; a file with its
// size and modification time but another device or inode (copied with its time, a disk
// mounted anew), or any file when nothing is known, is confirmed once its first and last
// pieces hash right; a file of another size or time is not, however its pieces hash.
// checkContent hashes the two pieces in any case. The pieces are read from the
// descriptor whose version is returned. Invalid when the movie cannot be opened that way
// or is not confirmed; the warning is written then.
FileVersion confirmMovie(const lt::torrent_info &info, const QString &torrentPath,
                         const QString &root, const QString &movie, const FileVersion &known,
                         bool checkContent);

// confirmMovie on the metainfo a seed was prepared with, for its torrent file and movie.
FileVersion confirmMovie(const SeedRequest &seed, const QString &root, const FileVersion &known,
                         bool checkContent);
