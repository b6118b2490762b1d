#include "publish/TorrentCreatorThread.h"

#include "publish/PublishRecipe.h"
#include "publish/TorrentFiles.h"
#include "torrent/TorrentMaker.h"

#include <QDebug>
#include <QFile>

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
    TorrentRecipe recipe =
        publishRecipe(trackerUrls, webSeeds, webSeedBaseUrls, commentText, privateFlag);
    recipe.source = source;
    recipe.pieceBytes = pieceBytes;
    recipe.hashingThreads = hashingThreads();
    FileVersion version;
    const QByteArray data = makeTorrent(
        recipe, abortRequested, [this](int percent) { emit updateProgress(percent); }, &version);
    if (data.isEmpty() || !writeTorrentFile(target, data, &abortRequested))
        return false;
    sourceVersion = version;
    return true;
}
