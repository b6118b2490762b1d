#include "torrent/TorrentMaker.h"

#include "common/BigNumber.h"
#include "common/FileVersion.h"
#include "common/PathHelpers.h"
#include "torrent/EngineHash.h"
#include "torrent/PieceHashing.h"

#include <QtDebug>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/torrent_info.hpp>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace {

// A path as the library hands it out, cut at its last "/" or "\"; a trailing separator is
// not an element of its own.
PathSplit splitLastElement(QString path)
{
    if (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    return splitPath(path, u"/\\");
}

// Whether the last element of a path, as the library hands it to the filter, is a hidden
// name (begins with ".").
bool isHiddenPath(const std::string &utf8Path)
{
    return splitLastElement(QString::fromStdString(utf8Path)).name.startsWith(QLatin1Char('.'));
}

// The directory that holds the source, without a trailing separator; the storage's paths
// are relative to it. A bare name lies in the current directory; a file in the root keeps
// the root.
QString parentDirectory(const QString &path)
{
    const QString dir = splitLastElement(path).dir;
    return dir.isNull() ? QStringLiteral(".") : dir;
}

void addTrackers(lt::create_torrent &torrent, const QStringList &trackers)
{
    // An empty entry starts the next tier; a run of empty entries counts once.
    int tier = 0;
    bool separated = false;
    for (const QString &tracker : trackers) {
        if (tracker.isEmpty()) {
            if (!separated)
                ++tier;
            separated = true;
            continue;
        }
        torrent.add_tracker(tracker.trimmed().toStdString(), tier);
        separated = false;
    }
}

// The web seeds as a "url-list" beside the info dictionary, so that the info-hash is the
// same with or without them.
void addWebSeedList(lt::entry &torrent, const TorrentRecipe &recipe)
{
    if (!recipe.webSeedList)
        return;
    std::vector<char> info;
    lt::bencode(std::back_inserter(info), torrent["info"]);
    const QString hex = hashToHex(fromEngineHash(lt::hasher(info).final()));
    const QString name = QString::fromStdString(torrent["info"]["name"].string());
    const QStringList seeds = recipe.webSeedList(hex, name);
    if (seeds.isEmpty())
        return;
    lt::entry::list_type urls;
    for (const QString &seed : seeds)
        urls.emplace_back(seed.toStdString());
    torrent["url-list"] = std::move(urls);
}

// The bencoded torrent with everything the recipe adds besides the files and the pieces,
// whose hashes are all set: the same for a torrent hashed and one made again.
QByteArray bencodeWithRecipe(lt::create_torrent &torrent, const TorrentRecipe &recipe)
{
    for (const QString &seed : recipe.urlSeeds)
        torrent.add_url_seed(seed.trimmed().toStdString());
    addTrackers(torrent, recipe.trackers);
    torrent.set_creator(recipe.creator.toStdString().c_str());
    torrent.set_comment(recipe.comment.toStdString().c_str());
    torrent.set_priv(recipe.isPrivate);
    lt::entry generated = torrent.generate();
    addWebSeedList(generated, recipe);
    std::vector<char> data;
    lt::bencode(std::back_inserter(data), generated);
    return QByteArray(data.data(), qsizetype(data.size()));
}

} // namespace

QByteArray makeTorrent(const TorrentRecipe &recipe, const std::atomic_bool &abort,
                       const std::function<void(int percent)> &progress, FileVersion *sourceVersion)
{
    lt::file_storage files;
    lt::add_files(files, recipe.source.toStdString(),
                  [](const std::string &path) { return !isHiddenPath(path); }, {});
    if (abort)
        return {};
    if (files.num_files() == 0 || files.total_size() == 0) {
        qWarning() << "Create torrent failed: nothing to publish in" << recipe.source;
        return {};
    }

    lt::create_torrent torrent(files, recipe.pieceBytes, lt::create_torrent::v1_only);

    int lastPercent = 0;
    const int pieceCount = torrent.num_pieces();
    const auto piecesDone = [&](int done) {
        const int percent = int(qint64(done) * 100 / pieceCount);
        if (percent > lastPercent) {
            lastPercent = percent;
            if (progress)
                progress(percent);
        }
    };
    std::vector<FileVersion> versions;
    if (!hashPieces(torrent, parentDirectory(recipe.source).toStdString(), abort,
                    recipe.hashingThreads, piecesDone, HashReads::ByDevice, &versions))
        return {};
    if (abort)
        return {};

    const QByteArray data = bencodeWithRecipe(torrent, recipe);
    if (sourceVersion && versions.size() == 1)
        *sourceVersion = versions.front();
    return data;
}

RemadeTorrent remakeTorrent(const TorrentRecipe &recipe, const QByteArray &earlier,
                            const big_number &earlierHash, qint64 size, const QString &fileName)
{
    RemadeTorrent made;
    lt::error_code error;
    const lt::torrent_info before(lt::span<const char>(earlier.constData(), earlier.size()), error,
                                  lt::from_span);
    if (error) {
        made.refusal = RemakeRefusal::Unreadable;
        return made;
    }
    const lt::file_storage &earlierFiles = before.files();
    made.refusal = RemakeRefusal::NotTheEarlier;
    if (fromEngineHash(before.info_hashes().v1) != earlierHash || before.info_hashes().has_v2() ||
        earlierFiles.num_files() != 1 || before.total_size() != size)
        return made;

    lt::file_storage files;
    files.add_file(fileName.toStdString(), size, earlierFiles.file_flags(lt::file_index_t{0}));
    lt::create_torrent torrent(files, before.piece_length(), lt::create_torrent::v1_only);
    if (torrent.num_pieces() != before.num_pieces())
        return made;
    for (const lt::piece_index_t piece : torrent.piece_range())
        torrent.set_hash(piece, before.hash_for_piece(piece));
    QByteArray data = bencodeWithRecipe(torrent, recipe);
    const lt::torrent_info result(lt::span<const char>(data.constData(), data.size()), error,
                                  lt::from_span);
    if (error)
        return made;
    made.metainfo = std::move(data);
    made.infoHash = fromEngineHash(result.info_hashes().v1);
    made.refusal = RemakeRefusal::None;
    return made;
}
