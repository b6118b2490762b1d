#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class FileVersion;

// What a new torrent is made of.
struct TorrentRecipe
{
    // The file or directory the torrent describes.
    QString source;
    // In order; an empty entry starts the next tier.
    QStringList trackers;
    QStringList urlSeeds;
    QString creator;
    QString comment;
    bool isPrivate = false;
    // 0 lets the library choose.
    int pieceBytes = 0;
    int hashingThreads = 2;
    // The "url-list" beside the info dictionary, from the info-hash (40 hex digits) and the
    // torrent's name, known only once every piece is hashed; none when it gives none.
    std::function<QStringList(const QString &hex, const QString &name)> webSeedList;
};

// The bencoded metainfo of the recipe's source: v1 only (no pad files), every file and
// directory whose name begins with "." left out, the pieces hashed below the source's
// parent directory. progress gets the whole-number percentage hashed each time it grows.
// Empty when abort was set (checked between steps and every chunk of about 1 MiB) or when
// there is nothing to publish (with a warning). A file that cannot be read throws
// std::runtime_error naming it. sourceVersion, when given, receives the version of the
// hashed file when the source is one file.
QByteArray makeTorrent(const TorrentRecipe &recipe, const std::atomic_bool &abort,
                       const std::function<void(int percent)> &progress,
                       FileVersion *sourceVersion = nullptr);
