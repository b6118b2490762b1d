#include "publish/TorrentCreatorThread.h"

#include "common/BigNumber.h"
#include "common/PathHelpers.h"
#include "common/SaveFileCommit.h"
#include "publish/PieceHashing.h"
#include "publish/ShareLinks.h"

#include <QDebug>
#include <QFile>
#include <QSaveFile>

#include <libtorrent/bencode.hpp>
#include <libtorrent/hasher.hpp>

#include <algorithm>
#include <exception>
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

// The web seeds of the bases, as a "url-list" beside the info dictionary: each names the
// movie by the info-hash, which is known only now that every piece is hashed.
void addWebSeedList(lt::entry &torrent, const QStringList &bases)
{
    if (bases.isEmpty())
        return;
    std::vector<char> info;
    lt::bencode(std::back_inserter(info), torrent["info"]);
    const QString hex = hashToHex(lt::hasher(info).final());
    const QString name = QString::fromStdString(torrent["info"]["name"].string());
    lt::entry::list_type urls;
    for (const QString &base : bases)
        urls.emplace_back(webSeedUrl(base, hex, name).toStdString());
    torrent["url-list"] = std::move(urls);
}

} // namespace

TorrentCreatorThread::TorrentCreatorThread(QObject *parent) : QThread(parent) {}

TorrentCreatorThread::~TorrentCreatorThread()
{
    // Destroying a running QThread is fatal; an owner that forgot to wait still gets a
    // clean stop.
    if (isRunning()) {
        requestAbort();
        wait();
    }
}

QString TorrentCreatorThread::creatorText()
{
    return QStringLiteral("VEXO Source Server 1.2.1");
}

// One core hashes SHA-1 at well under what a fast disk streams, so on a machine with cores
// to spare the hashing spreads over more of them. Half stay free for the reader, the session
// and the players being served while a movie is published; beyond eight threads no disk
// keeps up.
int TorrentCreatorThread::hashingThreads()
{
    return std::clamp(QThread::idealThreadCount() / 2, 2, 8);
}

void TorrentCreatorThread::create(const QString &sourcePath, const QString &targetPath,
                                  const QStringList &trackers, const QStringList &urlSeeds,
                                  const QString &comment, bool isPrivate, int pieceSize)
{
    source = sourcePath;
    target = targetPath;
    if (QFile::exists(targetPath)) {
        QFile::setPermissions(targetPath, QFile::permissions(targetPath) | QFile::ReadOwner |
                                              QFile::WriteOwner | QFile::ReadUser |
                                              QFile::WriteUser);
        QFile::remove(targetPath);
    }
    trackerUrls = trackers;
    webSeeds = urlSeeds;
    commentText = comment;
    privateFlag = isPrivate;
    pieceBytes = pieceSize;
    abortRequested = false;
    start(QThread::InheritPriority);
}

void TorrentCreatorThread::run()
{
    emit updateProgress(0);
    try {
        completed = createTorrent();
    } catch (const std::exception &e) {
        qWarning() << "Create torrent failed:" << source << e.what();
    }
}

bool TorrentCreatorThread::createTorrent()
{
    lt::file_storage files;
    lt::add_files(files, source.toStdString(),
                  [](const std::string &path) { return !isHiddenPath(path); }, {});
    if (abortRequested)
        return false;
    if (files.num_files() == 0 || files.total_size() == 0) {
        qWarning() << "Create torrent failed: nothing to publish in" << source;
        return false;
    }

    lt::create_torrent torrent(files, pieceBytes, lt::create_torrent::v1_only);
    for (const QString &seed : std::as_const(webSeeds))
        torrent.add_url_seed(seed.trimmed().toStdString());
    addTrackers(torrent, trackerUrls);
    if (abortRequested)
        return false;

    int lastPercent = 0;
    const int pieceCount = torrent.num_pieces();
    const auto progress = [&](int piecesDone) {
        const int percent = int(qint64(piecesDone) * 100 / pieceCount);
        if (percent > lastPercent) {
            lastPercent = percent;
            emit updateProgress(percent);
        }
    };
    std::vector<FileVersion> versions;
    if (!hashPieces(torrent, parentDirectory(source).toStdString(), abortRequested,
                    hashingThreads(), progress, HashReads::ByDevice, &versions))
        return false;

    torrent.set_creator(creatorText().toStdString().c_str());
    torrent.set_comment(commentText.toStdString().c_str());
    torrent.set_priv(privateFlag);
    if (abortRequested)
        return false;

    lt::entry generated = torrent.generate();
    addWebSeedList(generated, webSeedBaseUrls);
    std::vector<char> data;
    lt::bencode(std::back_inserter(data), generated);
    if (!writeTorrent(QByteArray::fromRawData(data.data(), qsizetype(data.size()))))
        return false;
    if (versions.size() == 1)
        sourceVersion = versions.front();
    return true;
}

bool TorrentCreatorThread::writeTorrent(const QByteArray &data)
{
    qDebug() << "Saving to:" << target;
    // Written to a temporary file and renamed into place, so that the target never holds a
    // partial torrent, not even after a crash or a full disk.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        qWarning() << "Can't write:" << target << file.errorString();
        file.cancelWriting();
        return false;
    }
    if (abortRequested) {
        file.cancelWriting();
        return false;
    }
    if (!commitSaveFile(file)) {
        qWarning() << "Can't write:" << target << file.errorString();
        return false;
    }
    if (abortRequested) {
        QFile::remove(target);
        return false;
    }
    return true;
}
