#pragma once

#include <QString>
#include <QStringList>

#include <libtorrent/fwd.hpp>

#include <cstdint>
#include <memory>

// The movie file inside a torrent: the first file whose suffix is a configured movie
// extension, where its bytes lie inside the torrent and where it is on disk.
class MovieInfo
{
public:
    // Looks the movie up in the handle's metainfo and save path. A handle without metadata
    // gives no movie.
    MovieInfo(const lt::torrent_handle &handle, const QStringList &movieExts);
    // The same from metainfo and save path already at hand (no round trip to the session).
    // knownPath, the movie's path as the caller has it, is kept instead of a copy of its
    // own when the movie found is that file.
    MovieInfo(const std::shared_ptr<const lt::torrent_info> &ti, const QString &savePath,
              const QStringList &movieExts, const QString &knownPath = QString());

    // Full native path of the movie file; "No Movie" when the torrent holds none.
    QString path() const { return moviePath; }

    // Pieces holding the movie's first and last byte; stop is last + 1. All three are 0 and
    // the range is empty when there is no movie.
    int first() const;
    int last() const { return stop() - 1; }
    int stop() const;

    // File index of the movie in the torrent; -1 when none was found.
    int index = -1;
    // Byte offset of the movie inside the torrent, and its size.
    std::int64_t offset = 0;
    std::int64_t size = 0;
    // The torrent's piece length in bytes; 0 when no movie was found.
    int pieceLength = 0;

private:
    void locate(const lt::torrent_info *ti, const QString &savePath, const QStringList &movieExts,
                const QString &knownPath);

    QString moviePath;
};
