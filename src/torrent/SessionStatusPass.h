#pragma once

#include <QFutureWatcher>
#include <QObject>

#include <libtorrent/session_handle.hpp>
#include <libtorrent/torrent_status.hpp>

#include <functional>

// One pass over the status of every torrent in the session, waited for on a thread of
// sessionWaitPool() instead of the thread that owns this object. The session's thread answers such
// a pass only after the work queued before it: while tens of thousands of seeds are being added at
// start-up that is seconds, and a page waiting for it would freeze the window. At most one pass
// runs at a time; its end is reported on the thread that owns this object.
class SessionStatusPass : public QObject
{
    Q_OBJECT
public:
    explicit SessionStatusPass(QObject *parent = nullptr);
    // Waits for a pass under way: its visitor may refer to what its owner holds.
    ~SessionStatusPass() override;

    bool isRunning() const;

    // visit runs on the session's thread for each torrent, with its status read with
    // flags; nothing of the status is copied out. done runs on this object's thread once
    // every torrent was visited, not when the session was gone. False, and nothing runs,
    // while a pass is still under way.
    bool start(const lt::session_handle &session, lt::status_flags_t flags,
               std::function<void(const lt::torrent_status &)> visit, std::function<void()> done);

private:
    void passEnded();

    QFutureWatcher<bool> watcher;
    std::function<void()> pendingDone;
};
