#pragma once

#include "admin/AdminReply.h"

#include <QByteArray>
#include <QString>
#include <QUrlQuery>

#include <functional>

class SourceServer;

// The JSON API of the admin listener, under /api, and the metrics: what the window shows
// (status figures, published directories and their files, transfers, current requests,
// peers) and what the command line does (publish, rescan, remove, export), over the
// running services. Tables of thousands of rows are paged with offset and limit.
//
// Called on the thread that owns the services; access has been checked before.
class AdminApi
{
public:
    using Answer = std::function<void(const AdminReply &)>;

    // Rows of a page when the request names no limit, and at most.
    static constexpr int defaultLimit = 100;
    static constexpr int maximumLimit = 1000;

    explicit AdminApi(SourceServer &core);

    // Answers a request for a path under /api or for /metrics; 404 for any other path, 405
    // for a method the path does not take. Most answers are given before this returns; the
    // status figures and the metrics once a pass over the session's torrents has ended on
    // a pool thread, so that thousands of torrents do not hold up the services' thread.
    // answer runs on this thread; it is not run when the session ends first.
    void handle(const QByteArray &method, const QString &path, const QUrlQuery &query,
                const QByteArray &body, const Answer &answer);

private:
    AdminReply route(const QByteArray &method, const QString &path, const QUrlQuery &query,
                     const QByteArray &body);
    AdminReply files(const QUrlQuery &query) const;
    AdminReply transfers(const QUrlQuery &query, bool uploadingOnly) const;
    AdminReply peers(const QUrlQuery &query) const;
    AdminReply exportLinks(const QUrlQuery &query) const;
    void metrics(const Answer &answer) const;
    // publish, rescan, remove: {"path": "..."} in the body.
    AdminReply directoryAction(const QString &action, const QByteArray &body);

    SourceServer &core;
};
