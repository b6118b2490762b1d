/*
 * Steers which piece a movie download fetches first. seekToIndex picks a missing piece with the
 * help of a fresh session snapshot; updateToIndex turns the choice into one priority per piece and
 * hands libtorrent the whole array. wantIndex remembers the choice, so that a later resume can
 * start from it again. An entry without a movie has a pieceCount of 0, which makes both methods
 * refuse every index.
 */
#include "torrent/MovieFilePrivate.h"

#include <QtDebug>

#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

MovieFilePrivate::MovieFilePrivate(const lt::torrent_handle &handle, const QStringList &movieExts)
    : handle(handle), info(std::make_unique<MovieInfo>(handle, movieExts))
{
    if (info->index < 0)
        return;
    if (const auto ti = handle.torrent_file())
        pieceCount = ti->num_pieces();
    priorities.assign(std::size_t(pieceCount), lt::dont_download);
    pieces = handle.status(lt::torrent_handle::query_pieces).pieces;
}

// info is declared before pieceCount and so is initialised first; the initialiser of pieceCount
// already reads the moved-in movie, which must therefore not be null.
MovieFilePrivate::MovieFilePrivate(const lt::torrent_handle &handle,
                                   std::unique_ptr<MovieInfo> movie, int pieceCount)
    : handle(handle), info(std::move(movie)), pieceCount(info->index < 0 ? 0 : pieceCount),
      published(true)
{
    // The piece snapshot and the priorities are made when the window first moves; seeds
    // never need them, and a hundred thousand of them would keep an array each.
}

void MovieFilePrivate::seekToIndex(int start)
{
    if (!handle.is_valid()) {
        qWarning() << Q_FUNC_INFO << "Invalid handle!";
        return;
    }
    if (start < 0 || start >= pieceCount) {
        qWarning() << Q_FUNC_INFO << "Piece out of range:" << start;
        return;
    }
    const lt::torrent_status status = handle.status(lt::torrent_handle::query_pieces);
    if (status.is_seeding)
        return;

    int index = start;
    if (handle.have_piece(lt::piece_index_t(start))) {
        pieces = status.pieces;
        // A piece past the end of the snapshot, which may be empty, counts as missing.
        const auto missing = [this](int piece) {
            return piece >= pieces.size() || !pieces.get_bit(lt::piece_index_t(piece));
        };
        // The first missing piece from start to the movie's end, else from the movie's
        // start: pieces outside the movie are never wanted.
        index = -1;
        // With movie pieces 2 to 9, start 5 and only piece 3 missing, the first loop tries 5 to 9
        // in vain and the second finds 3.
        const int stop = std::min(info->stop(), pieceCount);
        for (int piece = start; piece < stop && index < 0; ++piece) {
            if (missing(piece))
                index = piece;
        }
        for (int piece = info->first(); piece < start && index < 0; ++piece) {
            if (missing(piece))
                index = piece;
        }
        if (index < 0)
            return;
    }
    updateToIndex(index);
}

void MovieFilePrivate::updateToIndex(int index)
{
    if (index < 0 || index >= pieceCount) {
        qWarning() << Q_FUNC_INFO << "Piece out of range:" << index;
        return;
    }
    wantIndex = index;
    if (priorities.size() != std::size_t(pieceCount))
        priorities.assign(std::size_t(pieceCount), lt::dont_download);
    const int last = std::min(info->last(), pieceCount - 1);
    // Rewriting the movie's whole range also puts the previously wanted piece back to normal. The
    // top priority has to be set after this loop, which would otherwise overwrite it.
    for (int piece = info->first(); piece <= last; ++piece)
        priorities[std::size_t(piece)] = lt::default_priority;
    priorities[std::size_t(index)] = lt::top_priority;
    handle.prioritize_pieces(priorities);
    qDebug() << Q_FUNC_INFO << "Range: " << info->stop() << "Want:" << wantIndex;
}

void MovieFilePrivate::finished(int index)
{
    qDebug() << Q_FUNC_INFO << index;
}
