#pragma once

#include "admin/AdminReply.h"
#include "common/BigNumber.h"
#include "common/ListOrder.h"
#include "torrent/TransferItem.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class SourceServer;

// The JSON API of the admin listener, under /api, and the metrics: what the window shows
// (status figures, published directories and their files, transfers, current requests,
// peers) and what the command line does (publish, rescan, remove, export, starting and
// stopping the HTTP server), over the running services. Tables of thousands of rows are paged with
// offset and limit.
//
// Called on the services' thread; access has been checked before.
class AdminApi
{
public:
    using Answer = std::function<void(const AdminReply &)>;

    // Rows of a page when the request names no limit, and at most.
    static constexpr int defaultLimit = 100;
    static constexpr int maximumLimit = 1000;

    explicit AdminApi(SourceServer &core);

    // Answers a request for a path under /api or for /metrics; 404 for any other path, 405
    // for a method the path does not take. Most answers are given before this returns, the
    // transfers and requests from the figures the engine keeps; the status figures, the
    // metrics and the peers once those figures hold every change the session made before
    // the question (which costs the torrents that changed, however many the session holds),
    // so that no answer is older than its question and a busy session does not hold up the
    // services' thread.
    // answer runs on this thread; it is not run when the session ends first.
    void handle(const QByteArray &method, const QString &path, const QUrlQuery &query,
                const QByteArray &body, const Answer &answer);

private:
    AdminReply route(const QByteArray &method, const QString &path, const QUrlQuery &query,
                     const QByteArray &body);
    AdminReply files(const QUrlQuery &query) const;
    // The refusal of a dir parameter that names no published directory; none for an empty
    // one (every directory) or a published one.
    std::optional<AdminReply> unknownDirectory(const QString &dir) const;
    AdminReply transfers(const QUrlQuery &query) const;
    AdminReply requests(const QUrlQuery &query) const;
    // The rows of the transfer tables, in the order of `order` (hash order without one);
    // torrents that are not movies of the registry are left out.
    QJsonArray transferRows(const std::vector<TransferItem> &figures,
                            const QList<big_number> &order = {}) const;
    // The hashes of the transfer list as the query sorts and filters it (by name, size,
    // rates and totals, from what the engine keeps: no pass over the session).
    QList<big_number> orderedTransfers(const QList<big_number> &hashes,
                                       const ListOrder &order) const;
    void peers(const QUrlQuery &query, const Answer &answer);
    AdminReply exportLinks(const QUrlQuery &query) const;
    void metrics(const Answer &answer) const;
    // Starts or stops the HTTP server: {"running": true or false} in the body.
    AdminReply httpService(const QByteArray &body);
    // The options page's settings: GET shows them with the addresses links may use, POST
    // changes some of them ({"<name>": <value>, ...}), checked as the page checks them.
    AdminReply settingsCall(const QByteArray &method, const QByteArray &body);
    // publish, rescan, remove: {"path": "..."} in the body.
    AdminReply directoryAction(const QString &action, const QByteArray &body);

    SourceServer &core;
    // Answers that come later hold a weak reference: none runs once this object is gone.
    std::shared_ptr<AdminApi *> self = std::make_shared<AdminApi *>(this);
};
