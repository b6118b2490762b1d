/*
 * Builds the publishing parts, forwards their signals as the publisher's own and posts the
 * start-up load to the event loop. From then on the parts work with each other directly. What
 * remains here hands a new tracker list to the creation queue and computes the link settings
 * afresh from the settings at each call.
 */
#include "publish/Publisher.h"

#include "settings/ApplicationSettings.h"

#include <QDebug>
#include <QTimer>

Publisher::Publisher(ApplicationSettings &settings, TorrentManager &engine, QObject *parent)
    : QObject(parent), settings(settings), queue(settings), directories(settings, engine, queue),
      load(settings, engine, directories, queue), links(settings, directories)
{
    // The load takes a reference to the directories and so is built after them; this callback, set
    // once both exist, is how the directories reach back to it.
    directories.setUnlistedRecords([this] { return load.unlistedRecords(); });

    // Signal to signal with the default connection type: on one thread the publisher's signal goes
    // out inside the part's own emit, so the order in which the directories emit is kept.
    connect(&directories, &PublishedDirectories::dirAdded, this, &Publisher::dirAdded);
    connect(&directories, &PublishedDirectories::dirUpdated, this, &Publisher::dirUpdated);
    connect(&directories, &PublishedDirectories::dirRemoved, this, &Publisher::dirRemoved);
    connect(&directories, &PublishedDirectories::torrentPubliced, this,
            &Publisher::torrentPubliced);
    connect(&directories, &PublishedDirectories::torrentServable, this,
            &Publisher::torrentServable);
    connect(&directories, &PublishedDirectories::torrentWithdrawn, this,
            &Publisher::torrentWithdrawn);
    connect(&directories, &PublishedDirectories::creationFailed, this, &Publisher::creationFailed);
    connect(&directories, &PublishedDirectories::directoryPublished, this,
            &Publisher::directoryPublished);
    // After the directories' own connection: the row shows the progress first.
    connect(&queue, &CreationQueue::progress, this,
            [this](const QString &, const QString &movie, int percent) {
                // The queue's first argument is dropped, since the publisher's signal carries only
                // the movie and the percentage.
                emit creationProgress(movie, percent);
            });
    connect(&queue, &CreationQueue::pendingCountChanged, this, &Publisher::pendingCountChanged);
    connect(&load, &SavedStateLoad::dirListLoaded, this, &Publisher::dirListLoaded);
    connect(&load, &SavedStateLoad::loaded, this, &Publisher::loaded);
    connect(&links, &LinkExport::linksFileWritten, this, &Publisher::linksFileWritten);

    // As soon as the event loop runs: the window is shown and the engine started by then.
    QTimer::singleShot(0, this, &Publisher::loadState);
}

Publisher::~Publisher() = default;

void Publisher::trackersChanged(const QStringList &list)
{
    qDebug() << Q_FUNC_INFO << list;
    queue.setTrackers(list);
}

QString Publisher::linkHostAndPort() const
{
    // The leading :: picks the free function; the bare name would find this member, which takes no
    // argument, and not compile.
    return ::linkHostAndPort(settings);
}

QString Publisher::httpLinkBase() const
{
    return ::httpLinkBase(settings);
}

LinkTargets Publisher::linkTargets() const
{
    return ::linkTargets(settings);
}
