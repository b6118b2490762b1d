/*
 * Reads info-hashes from torrent files and decides whether a torrent still fits its movie: one
 * file, the same total size and, where content is checked, matching first and last pieces. The
 * checks by path let a missing or unreadable movie pass. confirmMovie is stricter: it works on one
 * open descriptor, fails when the movie cannot be opened, and returns the version of the file it
 * confirmed, or a default FileVersion.
 */
#include "torrent/MetainfoChecks.h"

#include "common/ConfinedOpen.h"
#include "torrent/EngineHash.h"
#include "torrent/SeedRequest.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <libtorrent/hasher.hpp>
#include <libtorrent/torrent_info.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace {

std::unique_ptr<lt::torrent_info> loadTorrentFile(const QString &path)
{
    if (!QFileInfo::exists(path)) {
        qWarning() << "Torrent not exist: " << path;
        return nullptr;
    }
    lt::error_code ec;
    auto info = std::make_unique<lt::torrent_info>(path.toStdString(), ec);
    if (ec) {
        qWarning() << "Invalied torrent: " << path;
        return nullptr;
    }
    return info;
}

// Hashes one piece of the movie; a failed seek or a short read counts as a mismatch. The last
// piece may be shorter than the rest: 40000 bytes in pieces of 16384 leave 7232 bytes for piece 2,
// at offset 32768. The offset is computed in 64 bits, as piece 3000 of 1 MiB pieces already starts
// beyond the range of a 32-bit int.
bool pieceMatches(const lt::torrent_info &info, QFile &movie, lt::piece_index_t piece)
{
    const int size = info.piece_size(piece);
    if (!movie.seek(qint64(static_cast<int>(piece)) * info.piece_length()))
        return false;
    const QByteArray data = movie.read(size);
    return data.size() == size &&
           lt::hasher(data.constData(), size).final() == info.hash_for_piece(piece);
}

bool describesMovie(const lt::torrent_info &info, const QString &movie, bool checkContent,
                    qint64 size)
{
    // A negative size means the caller does not know it, so the file is asked; a size passed in is
    // taken as it is.
    if (size < 0) {
        const QFileInfo file(movie);
        if (!file.exists())
            return true;
        size = file.size();
    }
    if (info.num_files() != 1 || info.total_size() != size)
        return false;
    if (!checkContent)
        return true;
    QFile content(movie);
    if (!content.open(QIODevice::ReadOnly))
        return true; // unreadable now: the engine reports it when it seeds
    return pieceMatches(info, content, lt::piece_index_t(0)) &&
           pieceMatches(info, content, info.last_piece());
}

} // namespace

big_number infoHashOfTorrentFile(const QString &path)
{
    const auto info = loadTorrentFile(path);
    return info ? fromEngineHash(info->info_hashes().v1) : big_number();
}

bool torrentDescribesMovie(const lt::torrent_info &info, const QString &torrentPath,
                           const QString &movie, bool checkContent, qint64 movieSize)
{
    if (describesMovie(info, movie, checkContent, movieSize))
        return true;
    qWarning() << "Torrent does not describe its movie any more:" << torrentPath << movie;
    return false;
}

// A torrent that does not load and one that no longer fits its movie give the same default hash;
// only the log tells them apart.
big_number infoHashOfTorrentFor(const QString &torrentPath, const QString &movie, bool checkContent)
{
    const auto info = loadTorrentFile(torrentPath);
    if (!info || !torrentDescribesMovie(*info, torrentPath, movie, checkContent))
        return big_number();
    return fromEngineHash(info->info_hashes().v1);
}

FileVersion confirmMovie(const lt::torrent_info &info, const QString &torrentPath,
                         const QString &root, const QString &movie, const FileVersion &known,
                         bool checkContent)
{
    // O_NONBLOCK keeps the open from hanging on a named pipe at this path; the regular-file test
    // below then turns it down.
    const int handle =
        openBeneath(QFile::encodeName(root), QFile::encodeName(movie), O_RDONLY | O_NONBLOCK);
    const FileVersion opened = FileVersion::ofHandle(handle);
    // A movie changed since it was hashed (its size or time differs) is not trusted on a
    // sample; one moved or found on a disk mounted anew, or never recorded, is checked.
    bool confirmed = opened.isRegularFile() && info.num_files() == 1 &&
                     info.total_size() == opened.size() &&
                     (!known.isValid() || opened.hasSizeAndTimeOf(known));
    // The two pieces are read only on request or when the version differs from the known one, so
    // an unchanged movie costs no content reads.
    if (confirmed && (checkContent || opened != known)) {
        QFile content;
        // DontCloseHandle leaves the descriptor open when content goes out of scope, since the
        // version is taken from it once more below.
        confirmed = content.open(handle, QIODevice::ReadOnly, QFileDevice::DontCloseHandle) &&
                    pieceMatches(info, content, lt::piece_index_t(0)) &&
                    pieceMatches(info, content, info.last_piece());
    }
    // The bytes checked belong to this version only if it did not change while they were
    // read.
    confirmed = confirmed && FileVersion::ofHandle(handle) == opened;
    if (handle >= 0)
        ::close(handle);
    if (confirmed)
        return opened;
    qWarning() << "Torrent does not describe its movie any more:" << torrentPath << movie;
    return FileVersion();
}

FileVersion confirmMovie(const SeedRequest &seed, const QString &root, const FileVersion &known,
                         bool checkContent)
{
    if (!seed.params.ti) {
        qWarning() << "Torrent does not describe its movie any more:" << seed.torrentFile
                   << seed.moviePath;
        return FileVersion();
    }
    return confirmMovie(*seed.params.ti, seed.torrentFile, root, seed.moviePath, known,
                        checkContent);
}
