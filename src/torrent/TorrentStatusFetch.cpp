#include "torrent/TorrentStatusFetch.h"

#include "torrent/SessionWaitPool.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

using Statuses = std::vector<lt::torrent_status>;

TorrentStatusFetch::TorrentStatusFetch(QObject *parent) : QObject(parent) {}

TorrentStatusFetch::~TorrentStatusFetch()
{
    for (auto *watcher : findChildren<QFutureWatcher<Statuses> *>(Qt::FindDirectChildrenOnly))
        watcher->waitForFinished();
}

void TorrentStatusFetch::start(std::vector<lt::torrent_handle> handles, lt::status_flags_t flags,
                               Done done)
{
    auto *watcher = new QFutureWatcher<Statuses>(this);
    connect(watcher, &QFutureWatcher<Statuses>::finished, this, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        done(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(sessionWaitPool(), [handles = std::move(handles), flags] {
        Statuses statuses;
        statuses.reserve(handles.size());
        for (const lt::torrent_handle &handle : handles) {
            try {
                statuses.push_back(handle.status(flags));
            } catch (const std::exception &) {
                // Removed meanwhile, or the session has ended.
            }
        }
        return statuses;
    }));
}
