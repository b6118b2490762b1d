#pragma once

#include <QObject>

#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>

#include <functional>
#include <vector>

// The status of a few torrents, asked for one by one on a pool thread instead of the thread
// that owns this object. Each question waits on the session's thread for the work queued
// before it; while tens of thousands of seeds are being added that is a long wait, and the
// window shares its thread with the services. Several fetches may run at once.
class TorrentStatusFetch : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void(const std::vector<lt::torrent_status> &)>;

    explicit TorrentStatusFetch(QObject *parent = nullptr);
    // Waits for the fetches under way: their answers may refer to what the owner holds.
    ~TorrentStatusFetch() override;

    // done runs on this object's thread with the status of each handle that still names a
    // torrent of the session, in the order given.
    void start(std::vector<lt::torrent_handle> handles, lt::status_flags_t flags, Done done);
};
