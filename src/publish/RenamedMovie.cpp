#include "publish/RenamedMovie.h"

#include "publish/TorrentExtras.h"

#include <QFileInfo>
#include <QSet>

#include <libtorrent/create_torrent.hpp>
#include <libtorrent/torrent_info.hpp>

#include <utility>

RenamedMovie::RenamedMovie(QString earlierMovie, QString earlierTorrent,
                           const big_number &earlierHash, const FileVersion &hashed)
    : earlier(std::move(earlierMovie)), earlierTorrent(std::move(earlierTorrent)),
      earlierHash(earlierHash), hashed(hashed)
{
}

QHash<QString, QString> RenamedMovie::earlierPaths(const QList<PathRename> &renames,
                                                   const QStringList &gone,
                                                   const QStringList &present)
{
    const QSet<QString> now(present.cbegin(), present.cend());
    QHash<QString, QString> found;
    for (const QString &movie : gone) {
        QString path = movie;
        for (const PathRename &rename : renames) {
            if (path == rename.from)
                path = rename.to;
            else if (path.startsWith(rename.from + QLatin1Char('/')))
                path = rename.to + path.mid(rename.from.size());
        }
        if (path != movie && now.contains(path) && !found.contains(path))
            found.insert(path, movie);
    }
    return found;
}

big_number RenamedMovie::refuse(const QString &reason)
{
    why = reason;
    return big_number();
}

big_number RenamedMovie::write(const QString &movie, const FileVersion &now, const QString &target,
                               const TorrentExtras &extras)
{
    if (!hashed.isValid() || !now.isValid() || now != hashed)
        return refuse(QStringLiteral("it is not the file that was hashed"));
    lt::error_code error;
    const lt::torrent_info before(earlierTorrent.toStdString(), error);
    if (error)
        return refuse(QStringLiteral("its torrent cannot be read"));
    const lt::file_storage &earlierFiles = before.files();
    if (before.info_hashes().v1 != earlierHash || before.info_hashes().has_v2() ||
        earlierFiles.num_files() != 1 || before.total_size() != now.size())
        return refuse(QStringLiteral("its torrent is not the one it was published under"));

    lt::file_storage files;
    files.add_file(QFileInfo(movie).fileName().toStdString(), now.size(),
                   earlierFiles.file_flags(lt::file_index_t{0}));
    lt::create_torrent torrent(files, before.piece_length(), lt::create_torrent::v1_only);
    if (torrent.num_pieces() != before.num_pieces())
        return refuse(QStringLiteral("its torrent is not the one it was published under"));
    for (const lt::piece_index_t piece : torrent.piece_range())
        torrent.set_hash(piece, before.hash_for_piece(piece));
    const std::vector<char> data = extras.bencode(torrent);
    const lt::torrent_info made(lt::span<const char>(data.data(), std::ptrdiff_t(data.size())),
                                error, lt::from_span);
    if (error ||
        !writeTorrentFile(target, QByteArray::fromRawData(data.data(), qsizetype(data.size()))))
        return refuse(QStringLiteral("its new torrent cannot be written"));
    return made.info_hashes().v1;
}
