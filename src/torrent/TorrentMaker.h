#pragma once

#include "common/BigNumber.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class FileVersion;

// What a new torrent is made of. A torrent made again from an earlier one takes all but its
// source, piece size and hashing threads, so that it is what a fresh creation would be.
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

// Why an earlier torrent could not be made again under another name.
enum class RemakeRefusal {
    None,
    // Not bencoded metainfo.
    Unreadable,
    // Not the v1 torrent of one file of this size under this info-hash.
    NotTheEarlier,
};

struct RemadeTorrent
{
    // The bencoded metainfo; empty when refused.
    QByteArray metainfo;
    big_number infoHash;
    RemakeRefusal refusal = RemakeRefusal::None;
};

// The torrent of one file renamed, made from the piece hashes of `earlier` (the bencoded
// metainfo it was published under) without reading it: the earlier piece size and hashes,
// the file now named `fileName`, the recipe's trackers, URL seeds, web seed list, creator,
// comment and private flag. Refused unless `earlier` is the v1 torrent of one file of
// `size` bytes whose info-hash is `earlierHash`.
RemadeTorrent remakeTorrent(const TorrentRecipe &recipe, const QByteArray &earlier,
                            const big_number &earlierHash, qint64 size, const QString &fileName);
