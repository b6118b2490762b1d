#include "admin/AdminApi.h"

#include "admin/AdminLog.h"
#include "admin/MetricsText.h"
#include "common/BigNumber.h"
#include "core/CommandRunner.h"
#include "core/ServerStatus.h"
#include "core/SourceServer.h"
#include "publish/DirectoryActions.h"
#include "publish/Publisher.h"
#include "publish/ShareLinks.h"
#include "settings/OptionsTable.h"
#include "torrent/PeerRow.h"
#include "torrent/TorrentManager.h"
#include "torrent/TransferItem.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <map>
#include <memory>
#include <optional>

namespace {

struct Page
{
    int offset = 0;
    int limit = AdminApi::defaultLimit;
};

// Missing, unparsable, zero or negative values leave the defaults in place rather than causing an
// error, and a larger limit is cut to maximumLimit.
Page pageOf(const QUrlQuery &query)
{
    Page page;
    bool ok = false;
    const int offset = query.queryItemValue(QStringLiteral("offset")).toInt(&ok);
    if (ok && offset > 0)
        page.offset = offset;
    const int limit = query.queryItemValue(QStringLiteral("limit")).toInt(&ok);
    if (ok && limit > 0)
        page.limit = qMin(limit, AdminApi::maximumLimit);
    return page;
}

// {"total": n, "offset": o, key: [the page's rows]}
QJsonObject pageObject(int total, const Page &page, const QString &key, const QJsonArray &rows)
{
    return QJsonObject{
        {QStringLiteral("total"), total}, {QStringLiteral("offset"), page.offset}, {key, rows}};
}

// The page of a whole list.
QJsonObject paged(const QJsonArray &rows, const Page &page, const QString &key)
{
    QJsonArray slice;
    // The sum is made in qsizetype because offset may be close to the largest int. With 25 rows,
    // offset 20 and limit 10, end is 25 and rows 20 to 24 are sent; an offset past the end gives
    // an empty page with the true total.
    const int end = int(qMin<qsizetype>(rows.size(), qsizetype(page.offset) + page.limit));
    for (int i = page.offset; i < end; ++i)
        slice.append(rows.at(i));
    return pageObject(int(rows.size()), page, key, slice);
}

// The columns of the transfer rows, every one of which sorts a short list such as the
// current requests.
QStringList transferColumns()
{
    return {QStringLiteral("name"),         QStringLiteral("size"),      QStringLiteral("done"),
            QStringLiteral("state"),        QStringLiteral("seeds"),     QStringLiteral("peers"),
            QStringLiteral("downloadRate"), QStringLiteral("uploadRate")};
}

// The columns the whole list of transfers sorts by: those the engine knows of every torrent
// without asking the session (the others are a page's own).
QStringList sortedTransferColumns()
{
    return {QStringLiteral("name"),       QStringLiteral("size"),
            QStringLiteral("uploadRate"), QStringLiteral("downloadRate"),
            QStringLiteral("uploaded"),   QStringLiteral("downloaded")};
}

QStringList peerColumns()
{
    return {QStringLiteral("address"),      QStringLiteral("file"),
            QStringLiteral("country"),      QStringLiteral("connection"),
            QStringLiteral("client"),       QStringLiteral("progress"),
            QStringLiteral("downloadRate"), QStringLiteral("uploadRate"),
            QStringLiteral("downloaded"),   QStringLiteral("uploaded")};
}

QJsonArray peerRows(const QVector<PeerRow> &peers)
{
    QJsonArray rows;
    for (const PeerRow &peer : peers) {
        rows.append(QJsonObject{
            {QStringLiteral("address"), peer.address},
            {QStringLiteral("file"), peer.fileName},
            {QStringLiteral("country"), peer.country},
            {QStringLiteral("connection"),
             QString::fromLatin1(PeerRow::connectionTypeText(peer.connectionType))},
            {QStringLiteral("client"), peer.client},
            {QStringLiteral("progress"), double(peer.progress)},
            {QStringLiteral("downloadRate"), peer.downloadRate},
            {QStringLiteral("uploadRate"), peer.uploadRate},
            {QStringLiteral("downloaded"), peer.downloaded},
            {QStringLiteral("uploaded"), peer.uploaded},
        });
    }
    return rows;
}

QJsonObject answerJson(const CommandAnswer &answer)
{
    return QJsonObject{{QStringLiteral("ok"), answer.exitCode == 0},
                       {QStringLiteral("output"), answer.output.trimmed()},
                       {QStringLiteral("error"), answer.error.trimmed()}};
}

} // namespace

AdminApi::AdminApi(SourceServer &core) : core(core) {}

void AdminApi::handle(const QByteArray &method, const QString &path, const QUrlQuery &query,
                      const QByteArray &body, const Answer &answer)
{
    Q_ASSERT(QThread::currentThread() == core.thread());
    const bool read = method == "GET" || method == "HEAD";
    if (read && path == QLatin1String("/api/status")) {
        core.status().takeSnapshot(
            [answer](const QJsonObject &status) { answer(AdminReply::json(status)); });
        return;
    }
    if (read && path == QLatin1String("/metrics")) {
        metrics(answer);
        return;
    }
    if (read && path == QLatin1String("/api/peers")) {
        peers(query, answer);
        return;
    }
    if (read && path == QLatin1String("/api/transfers")) {
        // From the figures the engine keeps, on the next turn of the event loop: like the
        // answers that wait for the engine, never before this returns.
        QMetaObject::invokeMethod(
            &core,
            [api = std::weak_ptr<AdminApi *>(self), query, answer] {
                if (const std::shared_ptr<AdminApi *> alive = api.lock())
                    answer((*alive)->transfers(query));
            },
            Qt::QueuedConnection);
        return;
    }
    answer(route(method, path, query, body));
}

AdminReply AdminApi::route(const QByteArray &method, const QString &path, const QUrlQuery &query,
                           const QByteArray &body)
{
    struct Route
    {
        const char *path;
        const char *method;
    };
    static const Route routes[] = {
        {"/api/status", "GET"},   {"/api/files", "GET"},     {"/api/transfers", "GET"},
        {"/api/requests", "GET"}, {"/api/peers", "GET"},     {"/api/export", "GET"},
        {"/metrics", "GET"},      {"/api/publish", "POST"},  {"/api/rescan", "POST"},
        {"/api/remove", "POST"},  {"/api/http", "POST"},     {"/api/settings", "GET"},
        {"/api/history", "GET"},  {"/api/settings", "POST"},
    };
    // A path that takes two methods has a row for each; the first names the one to use.
    const Route *route = nullptr;
    for (const Route &candidate : routes) {
        if (path != QLatin1String(candidate.path))
            continue;
        const bool takes = method == candidate.method ||
                           (method == "HEAD" && qstrcmp(candidate.method, "GET") == 0);
        if (!route || takes)
            route = &candidate;
        if (takes)
            break;
    }
    if (!route)
        return AdminReply::error(404, QStringLiteral("No such address: %1").arg(path));
    if (method != route->method && !(method == "HEAD" && qstrcmp(route->method, "GET") == 0)) {
        AdminReply reply = AdminReply::error(405, QStringLiteral("Use %1").arg(route->method));
        reply.headers.append({QByteArrayLiteral("Allow"), QByteArray(route->method)});
        return reply;
    }

    if (path == QLatin1String("/api/files"))
        return files(query);
    if (path == QLatin1String("/api/requests"))
        return requests(query);
    if (path == QLatin1String("/api/export"))
        return exportLinks(query);
    if (path == QLatin1String("/api/http"))
        return httpService(body);
    if (path == QLatin1String("/api/history"))
        return AdminReply::json(core.status().uploadHistory());
    if (path == QLatin1String("/api/settings"))
        return settingsCall(method, body);
    return directoryAction(path.mid(int(qstrlen("/api/"))), body);
}

std::optional<AdminReply> AdminApi::unknownDirectory(const QString &dir) const
{
    if (dir.isEmpty())
        return std::nullopt;
    // A relative path would be taken from the server's working directory, which the caller
    // knows nothing of.
    if (const QString refusal = DirectoryActions::relativePathRefusal(dir); !refusal.isEmpty())
        return AdminReply::error(400, refusal);
    if (!core.publisher().contains(dir))
        return AdminReply::error(404, QStringLiteral("Not published: %1").arg(dir));
    return std::nullopt;
}

AdminReply AdminApi::files(const QUrlQuery &query) const
{
    const QString dir = query.queryItemValue(QStringLiteral("dir"), QUrl::FullyDecoded);
    if (std::optional<AdminReply> refusal = unknownDirectory(dir))
        return *refusal;
    // One directory's files, or every file, each with its directory.
    QString refusal;
    const std::optional<ListOrder> order =
        ListOrder::fromQuery(query, ServerStatus::fileColumns(), &refusal);
    if (!order)
        return AdminReply::error(400, refusal);
    const Page page = pageOf(query);
    int total = 0;
    const QJsonArray rows = core.status().filePage(dir, page.offset, page.limit, &total, *order);
    return AdminReply::json(pageObject(total, page, QStringLiteral("files"), rows));
}

QJsonArray AdminApi::transferRows(const std::vector<TransferItem> &figures,
                                  const QList<big_number> &order) const
{
    // In hash order, as the registry lists its torrents, unless the list was sorted.
    std::map<big_number, const TransferItem *> byHash;
    for (const TransferItem &item : figures)
        byHash.emplace(item.hash, &item);
    std::vector<std::pair<big_number, const TransferItem *>> listed;
    if (order.isEmpty()) {
        listed.assign(byHash.begin(), byHash.end());
    } else {
        for (const big_number &hash : order) {
            const auto found = byHash.find(hash);
            if (found != byHash.end())
                listed.emplace_back(*found);
        }
    }
    QJsonArray rows;
    for (const auto &[hash, item] : listed) {
        const std::optional<TorrentManager::RegisteredMovie> movie =
            core.engine().registeredMovie(hash);
        if (!movie || !movie->hasMovie)
            continue;
        rows.append(QJsonObject{
            {QStringLiteral("hash"), hashToHex(item->hash)},
            {QStringLiteral("name"), movie->path},
            {QStringLiteral("size"), item->totalWanted},
            {QStringLiteral("done"), item->totalWantedDone},
            {QStringLiteral("state"), QLatin1String(torrentStateWord(item->state, item->paused))},
            {QStringLiteral("downloadRate"), item->downloadRate},
            {QStringLiteral("uploadRate"), item->uploadRate},
            {QStringLiteral("seeds"), item->seeds},
            {QStringLiteral("peers"), item->peers},
        });
    }
    return rows;
}

AdminReply AdminApi::requests(const QUrlQuery &query) const
{
    // The few torrents being uploaded right now, which the engine keeps from the session's
    // status updates (the rule of the window's page of current requests).
    QString refusal;
    const std::optional<ListOrder> order = ListOrder::fromQuery(query, transferColumns(), &refusal);
    if (!order)
        return AdminReply::error(400, refusal);
    const QJsonArray rows = order->apply(transferRows(core.engine().uploadingTorrents()));
    return AdminReply::json(paged(rows, pageOf(query), QStringLiteral("transfers")));
}

AdminReply AdminApi::transfers(const QUrlQuery &query) const
{
    // The page's rows come from the figures the engine keeps of every torrent (a second or
    // so old, as the window's page shows them), without waiting for the session.
    TorrentManager &engine = core.engine();
    QString refusal;
    const std::optional<ListOrder> order =
        ListOrder::fromQuery(query, sortedTransferColumns(), &refusal);
    if (!order)
        return AdminReply::error(400, refusal);
    const Page page = pageOf(query);
    const QList<big_number> hashes = orderedTransfers(engine.torrentHashes(), *order);
    const QList<big_number> shown = hashes.mid(page.offset, page.limit);
    std::vector<TransferItem> figures;
    figures.reserve(size_t(shown.size()));
    for (const big_number &hash : shown) {
        if (std::optional<TransferItem> item = engine.transferItem(hash))
            figures.push_back(*item);
    }
    return AdminReply::json(pageObject(int(hashes.size()), page, QStringLiteral("transfers"),
                                       transferRows(figures, shown)));
}

QList<big_number> AdminApi::orderedTransfers(const QList<big_number> &hashes,
                                             const ListOrder &order) const
{
    if (order.isNatural())
        return hashes;
    struct Listed
    {
        big_number hash;
        QString name;
        qint64 number = 0;
    };
    const QString column = order.sortColumn();
    TorrentManager &engine = core.engine();
    std::vector<Listed> listed;
    listed.reserve(size_t(hashes.size()));
    for (const big_number &hash : hashes) {
        const std::optional<TorrentManager::RegisteredMovie> movie = engine.registeredMovie(hash);
        if (!movie || !movie->hasMovie)
            continue;
        Listed row{hash, movie->path, 0};
        if (!order.matches(row.name))
            continue;
        if (column == QLatin1String("size")) {
            row.number = movie->size;
        } else if (!column.isEmpty() && column != QLatin1String("name")) {
            const TransferActivity::Totals figures = engine.transferFigures(hash);
            row.number = column == QLatin1String("uploadRate")     ? figures.uploadRate
                         : column == QLatin1String("downloadRate") ? figures.downloadRate
                         : column == QLatin1String("uploaded")     ? figures.uploaded
                                                                   : figures.downloaded;
        }
        listed.push_back(std::move(row));
    }
    if (column == QLatin1String("name"))
        order.sort(listed, [](const Listed &row) { return row.name; });
    else
        order.sort(listed, [](const Listed &row) { return row.number; });
    QList<big_number> ordered;
    ordered.reserve(qsizetype(listed.size()));
    for (const Listed &row : listed)
        ordered.append(row.hash);
    return ordered;
}

void AdminApi::peers(const QUrlQuery &query, const Answer &answer)
{
    core.engine().whenConnectionsCurrent([api = std::weak_ptr<AdminApi *>(self), query, answer] {
        const std::shared_ptr<AdminApi *> alive = api.lock();
        if (!alive)
            return;
        // Only the torrents with connections are asked for their peers.
        const QJsonArray rows = peerRows((*alive)->core.engine().connectedPeers());
        QString refusal;
        const std::optional<ListOrder> order = ListOrder::fromQuery(query, peerColumns(), &refusal);
        answer(order ? AdminReply::json(
                           paged(order->apply(rows), pageOf(query), QStringLiteral("peers")))
                     : AdminReply::error(400, refusal));
    });
}

AdminReply AdminApi::exportLinks(const QUrlQuery &query) const
{
    const QString dir = query.queryItemValue(QStringLiteral("dir"), QUrl::FullyDecoded);
    const QString form = query.queryItemValue(QStringLiteral("form"));
    const std::optional<LinkForm> linkForm = form.isEmpty() ? LinkForm::Http : linkFormNamed(form);
    if (!linkForm)
        return AdminReply::error(400, QStringLiteral("The form is http, magnet or vexo"));
    if (std::optional<AdminReply> refusal = unknownDirectory(dir))
        return *refusal;
    // The export page's time range: from and to, each optional, in ISO 8601; without an
    // offset they are the server's local time, as on the export page.
    QDateTime bounds[2];
    const QString boundNames[2] = {QStringLiteral("from"), QStringLiteral("to")};
    for (int i = 0; i < 2; ++i) {
        const QString text = query.queryItemValue(boundNames[i], QUrl::FullyDecoded);
        if (text.isEmpty())
            continue;
        bounds[i] = QDateTime::fromString(text, Qt::ISODate);
        if (!bounds[i].isValid())
            return AdminReply::error(
                400, QStringLiteral("Not a time: %1 (write it as 2027-01-31T18:00:00)").arg(text));
    }
    const QStringList lines =
        bounds[0].isValid() || bounds[1].isValid()
            ? core.publisher().exportedLinks(*linkForm, dir, bounds[0], bounds[1])
            : core.publisher().exportedLinks(*linkForm, dir);
    QByteArray text;
    for (const QString &line : lines)
        text += line.toUtf8() + "\r\n";
    AdminReply reply = AdminReply::text(text, QByteArrayLiteral("text/plain; charset=utf-8"));
    reply.headers.append({QByteArrayLiteral("Content-Disposition"),
                          QByteArrayLiteral("attachment; filename=\"links-") +
                              linkFormName(*linkForm).toLatin1() + ".txt\""});
    return reply;
}

void AdminApi::metrics(const Answer &answer) const
{
    // The counters are read with the figures, once those are current, so that one sample is
    // of one moment.
    core.status().takeSnapshot([&core = core, answer](const QJsonObject &status) {
        // The callback captures the server and the answer, not this object.
        MetricsSample sample;
        sample.status = status;
        sample.httpResponses = core.httpResponses();
        sample.httpSentBytes = core.httpSentBytes();
        sample.hashedBytes = core.publisher().hashedBytes();
        answer(AdminReply::text(metricsText(sample),
                                QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8")));
    });
}

AdminReply AdminApi::httpService(const QByteArray &body)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    const QJsonValue running = document.object().value(QLatin1String("running"));
    if (parseError.error != QJsonParseError::NoError || !document.isObject() || !running.isBool())
        return AdminReply::error(400, QStringLiteral("Send {\"running\": true} or false"));
    // The window's start and stop actions; the server's state shows in the status shortly
    // after, as it does in the window.
    if (running.toBool())
        core.startHttpService();
    else
        core.stopHttpService();
    return AdminReply::json(
        QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("running"), running.toBool()}});
}

AdminReply AdminApi::settingsCall(const QByteArray &method, const QByteArray &body)
{
    const auto current = [this] {
        return AdminReply::json(QJsonObject{
            {QStringLiteral("settings"), optionValues(core.settings())},
            {QStringLiteral("addresses"), QJsonArray::fromStringList(hostIPv4Addresses())}});
    };
    if (method != "POST")
        return current();
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return AdminReply::error(400, QStringLiteral("Send {\"<setting>\": <value>, ...}"));
    const QString refusal = applyOptions(core.settings(), document.object());
    if (!refusal.isEmpty())
        return AdminReply::error(422, refusal);
    // What the options page's Apply does: a new HTTP port restarts the HTTP server.
    core.applySettings();
    qCInfo(lcAdmin) << "Settings changed through the admin API:"
                    << document.object().keys().join(QStringLiteral(", "));
    return current();
}

AdminReply AdminApi::directoryAction(const QString &action, const QByteArray &body)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // Reading before the checks works because a document that failed to parse yields an empty
    // object. A missing path, or one that is not a string, becomes an empty dir and gets the same
    // 400.
    const QString dir = document.object().value(QLatin1String("path")).toString();
    if (parseError.error != QJsonParseError::NoError || !document.isObject() || dir.isEmpty())
        return AdminReply::error(400, QStringLiteral("Send {\"path\": \"<directory>\"}"));
    CommandRunner &commands = core.commands();
    // The body is checked first, so a malformed request gets 400 even during loading; 503 tells
    // the client that the same request can succeed later.
    if (!commands.isReady())
        return AdminReply::error(
            503, QStringLiteral("The published directories are still loading; try again soon"));
    // Exactly one of the three lists receives the directory. Any action other than publish and
    // rescan is taken as a removal, so a further POST address in the route table needs its own
    // branch here.
    CommandLineOptions options;
    if (action == QLatin1String("publish"))
        options.publishDirs << dir;
    else if (action == QLatin1String("rescan"))
        options.updateDirs << dir;
    else
        options.removeDirs << dir;
    const CommandAnswer answer = commands.carryOut(options);
    // A command that fails still returns its output and error text in the body; the 422 lets a
    // script notice the failure from the status alone.
    return AdminReply::json(answerJson(answer), answer.exitCode == 0 ? 200 : 422);
}
