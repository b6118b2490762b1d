/*
 * Encodes a torrent's metainfo and keeps it as a file named after its info-hash. One save gathers
 * what the session holds into add parameters and passes the encoded bytes to the other, which does
 * the writing. Saving and removing both get their path from fileIn, so the hash alone is enough to
 * find a copy again.
 */
#include "torrent/MetainfoCopies.h"

#include "torrent/EngineHash.h"
#include "torrent/MetadataFiles.h"

#include <QDir>
#include <QFile>
#include <QtDebug>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/announce_entry.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/write_resume_data.hpp>

MetainfoCopies::MetainfoCopies(const QString &dir) : directory(dir) {}

QString MetainfoCopies::fileIn(const QString &dir, const big_number &hash)
{
    return QDir(dir).filePath(hashToLowerHex(hash) + QLatin1String(".torrent"));
}

void MetainfoCopies::save(const lt::torrent_handle &handle) const
{
    const std::shared_ptr<const lt::torrent_info> ti = handle.torrent_file();
    if (!ti || !ti->is_valid())
        return;
    lt::add_torrent_params params;
    params.ti = std::const_pointer_cast<lt::torrent_info>(ti);
    for (const lt::announce_entry &tracker : handle.trackers()) {
        // Trackers and tiers are parallel arrays matched by position, so both are pushed in the
        // same pass.
        params.trackers.push_back(tracker.url);
        params.tracker_tiers.push_back(tracker.tier);
    }
    for (const lt::web_seed_entry &seed : ti->web_seeds())
        params.url_seeds.push_back(seed.url);
    try {
        const std::vector<char> buffer = lt::write_torrent_file_buf(params, {});
        // The v1 info-hash names the copy, the same key under which
        // MovieRegistry::metadataReceived files the torrent.
        save(fromEngineHash(ti->info_hashes().v1), QByteArray(buffer.data(), int(buffer.size())));
    } catch (const std::exception &e) {
        qWarning() << Q_FUNC_INFO << "Cannot write the metainfo:" << e.what();
    }
}

void MetainfoCopies::save(const big_number &hash, const QByteArray &metainfo) const
{
    // Start-up re-adds every published torrent; an unchanged copy is not written again.
    const QString path = fileIn(directory, hash);
    QByteArray current;
    // A copy that cannot be loaded counts as different and is written.
    if (loadFile(path, current) && current == metainfo)
        return;
    saveFile(path, metainfo.constData(), metainfo.size());
}

void MetainfoCopies::remove(const big_number &hash) const
{
    QFile::remove(fileIn(directory, hash));
}
