#pragma once

#include "common/BigNumber.h"

#include <QByteArray>
#include <QString>

#include <libtorrent/fwd.hpp>

// The metadata-directory copy of each torrent's metainfo ("<hex>.torrent"), from which a
// torrent can be added again without its original file. An unchanged copy is not rewritten.
class MetainfoCopies
{
public:
    explicit MetainfoCopies(const QString &dir);

    // The copy of the torrent's metainfo as the session holds it, with its trackers and web
    // seeds; nothing for a torrent without metadata.
    void save(const lt::torrent_handle &handle) const;
    void save(const big_number &hash, const QByteArray &metainfo) const;
    void remove(const big_number &hash) const;

    static QString fileIn(const QString &dir, const big_number &hash);

private:
    const QString directory;
};
