/*
 * Turns queued movie files into torrents, one worker thread at a time. append only stores a file;
 * startNext takes the first one and starts a thread, whose finished signal leads to
 * threadFinished, which asks the owner's handler for the outcome, counts it and starts the next,
 * so the queue drains itself once started. The creator pointer is the shared state: while it is
 * set, no second creation begins. The target path callback must be set before the first start,
 * whereas a missing finish handler merely leaves outcomes uncounted.
 */
#include "publish/CreationQueue.h"

#include "publish/ShareLinks.h"
#include "publish/TorrentCreatorThread.h"
#include "publish/TorrentFiles.h"
#include "settings/ApplicationSettings.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace {

constexpr int kCreateDelayMs = 500;

} // namespace

CreationQueue::CreationQueue(const ApplicationSettings &settings, QObject *parent)
    : QObject(parent), settings(settings)
{
}

CreationQueue::~CreationQueue()
{
    if (!creator)
        return;
    creator->requestAbort();
    // Destroying a QThread that still runs ends the program, so the destructor blocks here before
    // the children are deleted.
    creator->wait();
    qDebug() << Q_FUNC_INFO << "Exit while create torrent thread is running!";
    // Only an aborted creation's target goes: a torrent that was completed just before the
    // abort took effect is valid and saves hashing at the next start.
    if (!creator->succeeded() && QFile::exists(creator->targetPath()))
        QFile::remove(creator->targetPath());
    // The thread is a child of this object and goes with it.
}

void CreationQueue::append(const QString &key, const QString &movie)
{
    queue.append({key, movie});
}

bool CreationQueue::isCreating() const
{
    return creator != nullptr;
}

int CreationQueue::pendingCount() const
{
    return queuedCount() + (isCreating() ? 1 : 0);
}

bool CreationQueue::isQueued(const QString &key, const QString &movie) const
{
    return std::any_of(queue.cbegin(), queue.cend(), [&](const QueuedFile &file) {
        return file.key == key && file.movie == movie;
    });
}

bool CreationQueue::isBeingCreated(const QString &key, const QString &movie) const
{
    return creator && creator->key() == key && creator->sourcePath() == movie;
}

qint64 CreationQueue::queuedBytes(int measured) const
{
    const int looked = int(qMin<qsizetype>(queue.size(), measured));
    qint64 bytes = 0;
    for (int i = 0; i < looked; ++i)
        bytes += QFileInfo(queue.at(i).movie).size();
    if (looked == 0 || looked == queue.size())
        return bytes;
    // The files looked up stand for the rest: with 5 queued and 2 measured at 300 and 500 bytes,
    // the result is 800 + 400 * 3 = 2000. The early return above also keeps a zero count out of
    // this division.
    return bytes + (bytes / looked) * (queue.size() - looked);
}

// An aborted creation still ends in threadFinished, so creator stays set, and pendingCount
// includes it, until the thread has finished.
void CreationQueue::removeDirectory(const QString &key)
{
    // Only this directory's creation stops; another directory's file would otherwise end
    // "Public failed!" until its directory is updated.
    if (creator && creator->key() == key)
        creator->requestAbort();
    queue.erase(std::remove_if(queue.begin(), queue.end(),
                               [&](const QueuedFile &file) { return file.key == key; }),
                queue.end());
    tallies.remove(key);
}

void CreationQueue::announcePendingCount()
{
    const int pending = pendingCount();
    if (pending == announcedPending)
        return;
    announcedPending = pending;
    emit pendingCountChanged(pending);
}

int CreationQueue::pieceSizeInBytes() const
{
    // The "PieceSize" setting is in KiB.
    const qint64 bytes = qint64(settings.pieceSize()) * 1024;
    // The product is 64 bits wide, so a large setting is caught here instead of wrapping: 2097151
    // KiB still fits an int, 2097152 KiB is one byte past INT_MAX.
    if (bytes < 0 || bytes > INT_MAX) {
        qWarning() << "Ignoring the piece size setting:" << bytes << "bytes";
        return 0;
    }
    return int(bytes);
}

void CreationQueue::startSoon()
{
    QTimer::singleShot(kCreateDelayMs, this, &CreationQueue::startNext);
}

void CreationQueue::startNext()
{
    if (creator || queue.isEmpty())
        return;
    const QueuedFile file = queue.takeFirst();
    const QString target = targetPath(file.key, file.movie);
    QDir().mkpath(torrentsDir());
    QDir().mkpath(QFileInfo(target).absolutePath());

    auto *thread = new TorrentCreatorThread(this);
    creator = thread;
    thread->setKey(file.key);
    connect(thread, &QThread::finished, this, [this, thread] { threadFinished(thread); });
    connect(thread, &TorrentCreatorThread::updateProgress, this,
            [this, file](int percent) { emit progress(file.key, file.movie, percent); });
    thread->setWebSeedBases(webSeedBases(settings));
    thread->create(file.movie, QDir::toNativeSeparators(target), trackers, {}, settings.comment(),
                   false, pieceSizeInBytes());
    announcePendingCount();
}

void CreationQueue::threadFinished(TorrentCreatorThread *thread)
{
    if (thread->succeeded())
        hashedTotal += quint64(qMax<qint64>(0, QFileInfo(thread->sourcePath()).size()));
    else
        qWarning() << Q_FUNC_INFO << "Create torrent failed!";
    // Dealt with while the thread still counts as the creation under way.
    const Outcome outcome = finished ? finished(*thread) : Outcome();
    const QString key = thread->key();
    thread->deleteLater();
    // Cleared before startNext below, which returns at once while a creation is set.
    if (thread == creator)
        creator = nullptr;
    if (outcome.counted)
        count(key, outcome);
    if (!queue.isEmpty())
        startNext();
    announcePendingCount();
}

void CreationQueue::count(const QString &key, const Outcome &outcome)
{
    Tally &tally = tallies[key];
    tally.published += outcome.published ? 1 : 0;
    tally.failed += outcome.failed ? 1 : 0;
    // The finished file left the queue when its creation started, so only files still waiting keep
    // the round open.
    const bool moreQueued = std::any_of(queue.cbegin(), queue.cend(),
                                        [&](const QueuedFile &file) { return file.key == key; });
    if (moreQueued)
        return;
    // Taken out before the signal, so files queued in response begin a tally at zero.
    const Tally done = tallies.take(key);
    // A round whose only file left the directory while it was hashed made nothing.
    if (done.published + done.failed > 0)
        emit roundEnded(key, done.published, done.failed);
}
