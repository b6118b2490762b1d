#pragma once

#include "torrent/MovieInfo.h"

#include <libtorrent/bitfield.hpp>
#include <libtorrent/download_priority.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <memory>
#include <vector>

// The registry entry of a movie torrent: its handle, where the movie lies, and the piece
// window that makes a downloading torrent fetch the movie from a chosen piece on. Pieces
// outside the movie are never downloaded.
class MovieFilePrivate
{
public:
    // A downloaded torrent whose metadata is at hand; movieExts pick the movie file.
    MovieFilePrivate(const lt::torrent_handle &handle, const QStringList &movieExts);
    // A published movie, from a MovieInfo already built for the handle.
    MovieFilePrivate(const lt::torrent_handle &handle, std::unique_ptr<MovieInfo> info,
                     int pieceCount);

    // Moves the window to the first missing piece at or after start (wrapping round to the
    // beginning of the movie); does nothing for a seed or when every piece is present.
    void seekToIndex(int start);
    // Makes index the wanted piece (top priority), the movie's other pieces normal, and
    // applies the priorities.
    void updateToIndex(int index);

    // A piece passed its hash check (logged for the operator).
    void finished(int index);

    lt::torrent_handle handle;
    std::unique_ptr<MovieInfo> info;
    int wantIndex = 0;
    std::vector<lt::download_priority_t> priorities;
    lt::typed_bitfield<lt::piece_index_t> pieces;
    int pieceCount = 0;
    // Seeded from a complete file since it was added; its window never moves.
    bool published = false;
};
