/*
 * Asks for the status of all torrents on a pool thread and reports the end back through a future
 * watcher. pendingDone doubles as the running flag: start sets it and passEnded clears it, both on
 * the owner's thread, so no lock is needed.
 */
#include "torrent/SessionStatusPass.h"

#include "torrent/SessionWaitPool.h"

#include <QtConcurrent/QtConcurrentRun>

#include <exception>

SessionStatusPass::SessionStatusPass(QObject *parent) : QObject(parent)
{
    connect(&watcher, &QFutureWatcher<bool>::finished, this, &SessionStatusPass::passEnded);
}

SessionStatusPass::~SessionStatusPass()
{
    watcher.waitForFinished();
}

bool SessionStatusPass::isRunning() const
{
    return pendingDone != nullptr;
}

bool SessionStatusPass::start(const lt::session_handle &session, lt::status_flags_t flags,
                              std::function<void(const lt::torrent_status &)> visit,
                              std::function<void()> done)
{
    if (isRunning())
        return false;
    // An empty done is replaced by one that does nothing, since an empty pendingDone would read as
    // no pass running.
    pendingDone = done ? std::move(done) : [] {};
    watcher.setFuture(
        QtConcurrent::run(sessionWaitPool(), [session, flags, visit = std::move(visit)] {
            try {
                session.get_torrent_status(
                    [&visit](const lt::torrent_status &status) {
                        visit(status);
                        // False keeps the status out of the list the call returns, which would
                        // otherwise hold a copy for each torrent.
                        return false;
                    },
                    flags);
                return true;
            } catch (const std::exception &) {
                // The session has ended: there is nothing left to show.
                return false;
            }
        }));
    return true;
}

void SessionStatusPass::passEnded()
{
    if (!isRunning())
        return;
    // Moved out and cleared before the call, so that done may itself start the next pass.
    const std::function<void()> done = std::move(pendingDone);
    pendingDone = nullptr;
    if (watcher.result())
        done();
}
