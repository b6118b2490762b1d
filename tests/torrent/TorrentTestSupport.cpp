/*
 * Prepares what torrent tests run against: a settings file, torrent files built from data on disk,
 * and a second libtorrent session that fetches from a local port. The payload must exist before
 * createTorrentFile runs, because the pieces are hashed from disk, and the path it wrote can then
 * go to PeerSession::download. A failed step returns an all-zero hash or an invalid handle, so
 * callers have to check the result.
 */
#include "TorrentTestSupport.h"
#include "TestServices.h"

#include "common/AppPaths.h"
#include "settings/ApplicationSettings.h"
#include "torrent/EngineHash.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>

namespace vexo::test {

void writeEngineConfig(const QString &downloadDir, const QString &movieExts)
{
    vexo::test::resetSettings();
    QSettings config(applicationDir() + "/config.ini", QSettings::IniFormat);
    config.setValue("downloadDir", downloadDir);
    config.setValue("MovieExts", movieExts);
    config.sync();
}

big_number createTorrentFile(const QString &torrentPath, const QString &parentDir,
                             const QList<TorrentEntry> &entries, const TorrentRecipe &recipe)
{
    lt::file_storage files;
    for (const TorrentEntry &entry : entries)
        files.add_file(entry.first.toStdString(), entry.second);
    // With the default piece size of 65536, a 150000-byte file becomes three pieces, the last of
    // 18928 bytes. The v1-only flag matches the v1 hash returned below.
    lt::create_torrent creator(files, recipe.pieceSize, lt::create_torrent::v1_only);
    for (const QString &tracker : recipe.trackers)
        creator.add_tracker(tracker.toStdString());
    for (const QString &seed : recipe.webSeeds)
        creator.add_url_seed(seed.toStdString());
    lt::error_code ec;
    // Looks for the entries below parentDir and has to run before generate(), which needs the
    // hashes.
    lt::set_piece_hashes(creator, parentDir.toStdString(), ec);
    if (ec)
        return {};
    std::vector<char> buffer;
    lt::bencode(std::back_inserter(buffer), creator.generate());
    QDir().mkpath(QFileInfo(torrentPath).absolutePath());
    QFile file(torrentPath);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(buffer.data(), qint64(buffer.size())) != qint64(buffer.size()))
        return {};
    lt::error_code parseError;
    // Parses the encoded bytes again, so the returned hash is the one a reader of the file
    // computes.
    const lt::torrent_info ti(lt::span<const char>(buffer.data(), buffer.size()), parseError,
                              lt::from_span);
    return parseError ? big_number() : fromEngineHash(ti.info_hashes().v1);
}

lt::session_params loopbackSessionParams()
{
    lt::session_params params;
    lt::settings_pack &pack = params.settings;
    // Port 0 lets the system pick a free port, so sessions running side by side do not collide.
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    pack.set_str(lt::settings_pack::outgoing_interfaces, "127.0.0.1");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_str(lt::settings_pack::dht_bootstrap_nodes, "");
    pack.set_int(lt::settings_pack::alert_mask, lt::alert_category::error);
    return params;
}

PeerSession::PeerSession() : session(loopbackSessionParams()) {}

lt::torrent_handle PeerSession::download(const QString &torrentPath, const QString &savePath,
                                         int enginePort)
{
    lt::add_torrent_params params;
    lt::error_code ec;
    params.ti = std::make_shared<lt::torrent_info>(torrentPath.toStdString(), ec);
    if (ec)
        return {};
    params.save_path = savePath.toStdString();
    // The default flags include paused and auto-managed; clearing them lets the download start at
    // once.
    params.flags = {};
    lt::torrent_handle handle = session.add_torrent(std::move(params), ec);
    if (ec)
        return {};
    // With discovery off, the peer has to be named by hand. The connection is made in the
    // background, so the handle may return before it stands.
    handle.connect_peer(lt::tcp::endpoint(lt::make_address_v4("127.0.0.1"),
                                          static_cast<unsigned short>(enginePort)));
    return handle;
}

} // namespace vexo::test
