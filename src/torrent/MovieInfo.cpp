/*
 * Finds the movie in a torrent's file list and turns its byte range into piece numbers. Both
 * constructors set the "No Movie" path first and leave the search to locate, which changes the
 * fields only on a match, so an early return keeps the state that means no movie. first and stop
 * then work from nothing but the offset, size and piece length stored there.
 */
#include "torrent/MovieInfo.h"

#include "common/PathHelpers.h"

#include <QDir>

#include <libtorrent/file_storage.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

namespace {
const QString kNoMovie = QStringLiteral("No Movie");
}

MovieInfo::MovieInfo(const lt::torrent_handle &handle, const QStringList &movieExts)
    : moviePath(kNoMovie)
{
    if (!handle.is_valid())
        return;
    const std::shared_ptr<const lt::torrent_info> ti = handle.torrent_file();
    if (!ti)
        return;
    // libtorrent fills in save_path only when this flag is passed.
    const lt::torrent_status status = handle.status(lt::torrent_handle::query_save_path);
    locate(ti.get(), QString::fromStdString(status.save_path), movieExts, QString());
}

MovieInfo::MovieInfo(const std::shared_ptr<const lt::torrent_info> &ti, const QString &savePath,
                     const QStringList &movieExts, const QString &knownPath)
    : moviePath(kNoMovie)
{
    locate(ti.get(), savePath, movieExts, knownPath);
}

void MovieInfo::locate(const lt::torrent_info *ti, const QString &savePath,
                       const QStringList &movieExts, const QString &knownPath)
{
    if (!ti || !ti->is_valid() || ti->num_files() <= 0)
        return;
    const lt::file_storage &files = ti->files();
    for (const lt::file_index_t i : files.file_range()) {
        // Pad files only align the file after them to a piece boundary and hold no content.
        if (files.pad_file_at(i))
            continue;
        const QString candidate = QDir::toNativeSeparators(
            savePath + QLatin1Char('/') + QString::fromStdString(files.file_path(i)));
        // Publishing picks movie files by their lower-cased suffix; the same rule here keeps
        // "FILM.AVI" registered once it is published.
        const QString suffix = suffixOf(fileNameOf(candidate)).toLower();
        if (!movieExts.contains(suffix))
            continue;
        index = static_cast<int>(i);
        offset = files.file_offset(i);
        size = files.file_size(i);
        pieceLength = ti->piece_length();
        // Every published movie's path is held by its directory already.
        moviePath = candidate == knownPath ? knownPath : candidate;
        return;
    }
}

int MovieInfo::first() const
{
    return pieceLength > 0 ? int(offset / pieceLength) : 0;
}

int MovieInfo::stop() const
{
    // Rounds the movie's end up to a whole piece: with 32-byte pieces, offset 40 and size 60 the
    // end is byte 100, so stop is 131 / 32 = 4, while first is 40 / 32 = 1.
    return pieceLength > 0 ? int((offset + size + pieceLength - 1) / pieceLength) : 0;
}
