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

#include <algorithm>
#include <iterator>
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
    for (const QString &seed : recipe.urlSeeds)
        torrent.add_url_seed(seed.trimmed().toStdString());
    addTrackers(torrent, recipe.trackers);
    if (abort)
        return {};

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

    torrent.set_creator(recipe.creator.toStdString().c_str());
    torrent.set_comment(recipe.comment.toStdString().c_str());
    torrent.set_priv(recipe.isPrivate);
    if (abort)
        return {};

    lt::entry generated = torrent.generate();
    addWebSeedList(generated, recipe);
    std::vector<char> data;
    lt::bencode(std::back_inserter(data), generated);
    if (sourceVersion && versions.size() == 1)
        *sourceVersion = versions.front();
    return QByteArray(data.data(), qsizetype(data.size()));
}
