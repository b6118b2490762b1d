#pragma once

#include "common/BigNumber.h"
#include "torrent/MovieInfo.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <libtorrent/add_torrent_params.hpp>

#include <memory>

// A published movie made ready for seeding: its metainfo read and parsed, its resume data
// merged into the add parameters and the movie located inside the torrent. Preparing one
// only reads files (TorrentManager::prepareSeed may run on any thread), so handing
// thousands of them to TorrentManager::addSeeds costs the services' thread neither disk access
// nor a round trip to the session per torrent.
struct SeedRequest
{
    QString torrentFile;
    QString moviePath;
    // The movie's size when it was prepared; -1 when it is missing.
    qint64 movieSize = -1;
    // All-zero when the torrent cannot be seeded (the warning was written).
    big_number hash;
    // The .torrent file's bytes, for the metadata-directory copy, and its modification time.
    QByteArray metainfo;
    QDateTime torrentTime;
    // Whether that copy is known to hold these bytes without reading it; otherwise
    // registering the seed compares the copy and rewrites it only if it differs.
    bool copyIsCurrent = false;
    lt::add_torrent_params params;
    // Whether params carry the torrent's own resume file.
    bool resumed = false;
    std::unique_ptr<MovieInfo> movie;
    int pieceCount = 0;

    bool isValid() const { return !hash.isZero(); }
};
