#include "publish/TorrentCreatorThread.h"

#include "common/SaveFileCommit.h"
#include "publish/ShareLinks.h"
#include "torrent/TorrentMaker.h"

#include <QDebug>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <exception>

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
    TorrentRecipe recipe;
    recipe.source = source;
    recipe.trackers = trackerUrls;
    recipe.urlSeeds = webSeeds;
    recipe.creator = creatorText();
    recipe.comment = commentText;
    recipe.isPrivate = privateFlag;
    recipe.pieceBytes = pieceBytes;
    recipe.hashingThreads = hashingThreads();
    // Each base names the movie by the info-hash, known only once every piece is hashed.
    const QStringList bases = webSeedBaseUrls;
    if (!bases.isEmpty()) {
        recipe.webSeedList = [bases](const QString &hex, const QString &name) {
            QStringList urls;
            for (const QString &base : bases)
                urls.append(webSeedUrl(base, hex, name));
            return urls;
        };
    }
    FileVersion version;
    const QByteArray data = makeTorrent(
        recipe, abortRequested, [this](int percent) { emit updateProgress(percent); }, &version);
    if (data.isEmpty() || !writeTorrent(data))
        return false;
    sourceVersion = version;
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
