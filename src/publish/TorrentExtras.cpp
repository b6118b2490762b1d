/*
 * Completes a libtorrent creation whose pieces are already hashed, and saves the result. The
 * extras are set on the create_torrent, the entry tree is generated from it, and the web seeds
 * that depend on the info-hash are put into that tree before it is encoded. Writing is a separate
 * step that can be called off through a shared flag.
 */
#include "publish/TorrentExtras.h"

#include "common/BigNumber.h"
#include "common/SaveFileCommit.h"
#include "publish/ShareLinks.h"
#include "publish/TorrentCreatorThread.h"

#include <QDebug>
#include <QFile>
#include <QSaveFile>

#include <libtorrent/bencode.hpp>
#include <libtorrent/hasher.hpp>

#include <iterator>

namespace {

// For "a", "b", "", "", "c", the trackers a and b land in tier 0 and c in tier 1.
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

// The web seeds of the bases, as a "url-list" beside the info dictionary: each names the
// movie by the info-hash, which is known only once every piece is hashed.
void addWebSeedList(lt::entry &torrent, const QStringList &bases)
{
    if (bases.isEmpty())
        return;
    std::vector<char> info;
    // The info-hash is the SHA-1 of the bencoded info dictionary, so it is taken from the
    // generated entry, with nothing in "info" changed afterwards.
    lt::bencode(std::back_inserter(info), torrent["info"]);
    const QString hex = hashToHex(lt::hasher(info).final());
    const QString name = QString::fromStdString(torrent["info"]["name"].string());
    lt::entry::list_type urls;
    for (const QString &base : bases)
        urls.emplace_back(webSeedUrl(base, hex, name).toStdString());
    torrent["url-list"] = std::move(urls);
}

} // namespace

std::vector<char> TorrentExtras::bencode(lt::create_torrent &torrent) const
{
    for (const QString &seed : urlSeeds)
        torrent.add_url_seed(seed.trimmed().toStdString());
    addTrackers(torrent, trackers);
    torrent.set_creator(TorrentCreatorThread::creatorText().toStdString().c_str());
    torrent.set_comment(comment.toStdString().c_str());
    // The private flag lies inside the info dictionary and changes the info-hash, so it must be
    // set before generate().
    torrent.set_priv(isPrivate);
    lt::entry generated = torrent.generate();
    addWebSeedList(generated, webSeedBases);
    std::vector<char> data;
    lt::bencode(std::back_inserter(data), generated);
    return data;
}

bool writeTorrentFile(const QString &target, const QByteArray &data, const std::atomic_bool *abort)
{
    // Without a flag the write cannot be called off; with one, each call reads its current value.
    const auto aborted = [abort] { return abort && *abort; };
    qDebug() << "Saving to:" << target;
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        qWarning() << "Can't write:" << target << file.errorString();
        file.cancelWriting();
        return false;
    }
    if (aborted()) {
        file.cancelWriting();
        return false;
    }
    if (!commitSaveFile(file)) {
        qWarning() << "Can't write:" << target << file.errorString();
        return false;
    }
    // The flag may have been set during the commit, when the file is already in place, so it is
    // checked again and the file removed.
    if (aborted()) {
        QFile::remove(target);
        return false;
    }
    return true;
}
