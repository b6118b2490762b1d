#include "publish/TorrentCreatorThread.h"

#include "common/PathHelpers.h"
#include "publish/PieceHashing.h"

#include <QDebug>
#include <QFile>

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
    extras.trackers = trackers;
    extras.urlSeeds = urlSeeds;
    extras.comment = comment;
    extras.isPrivate = isPrivate;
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

    if (abortRequested)
        return false;
    const std::vector<char> data = extras.bencode(torrent);
    if (!writeTorrentFile(target, QByteArray::fromRawData(data.data(), qsizetype(data.size())),
                          &abortRequested))
        return false;
    if (versions.size() == 1)
        sourceVersion = versions.front();
    return true;
}
