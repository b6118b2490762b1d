/*
 * Reports on the server as JSON, drawing on the torrent engine, the HTTP server and the publisher
 * with its directory models. A timer feeds the rates and the upload history, and the publisher's
 * progress signal keeps the file being hashed; later snapshots read both. snapshot takes the
 * engine's totals as they stand, takeSnapshot waits until they are current, and both end in
 * snapshotOf. File lists start from listedModels and build each row with fileEntry, whole in
 * fileList or by the page in filePage.
 */
#include "core/ServerStatus.h"

#include "common/AppPaths.h"
#include "common/PathHelpers.h"
#include "http/TcpServerThread.h"
#include "publish/FileTreeModel.h"
#include "publish/Publisher.h"
#include "publish/ShareLinks.h"
#include "torrent/TorrentManager.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>
#include <QThread>

#include <memory>
#include <optional>

namespace {

// What a model holds on one movie. name is the row's edit text, which fileEntry passes on to the
// links.
struct FileRow
{
    QString path;
    QString name;
    FileTreeModel::Publication publication;
};

// A movie's row in its directory's model; none while the model has no row for it.
std::optional<FileRow> fileRowOf(const FileTreeModel &model, const QString &movie)
{
    const QModelIndex row = model.indexOfFile(movie);
    if (!row.isValid())
        return std::nullopt;
    return FileRow{movie, row.data(Qt::EditRole).toString(), model.publicationOf(row)};
}

// Directory objects and the "dir" of file rows both take their path from here, so a reader can
// match one to the other.
QString dirPathOf(const FileTreeModel &model)
{
    const QString given = model.dirPath();
    return given.isEmpty() ? model.rootPath() : given;
}

} // namespace

ServerStatus::ServerStatus(TorrentManager &engine, TcpServerThread &http, Publisher &publisher,
                           QObject *parent)
    : QObject(parent), engine(engine), http(http), publisher(publisher)
{
    // Started before anything else, since the rate readings here and in the timer take their time
    // from it.
    uptime.start();
    connect(&publisher, &Publisher::creationProgress, this, &ServerStatus::creationProgress);
    httpRate.read(http.sentBytes(), uptime.elapsed());
    connect(&httpRateSampler, &QTimer::timeout, this, [this] {
        // The meters are given running byte counts with the time of reading and turn them into
        // rates; the HTTP rate goes into the history next to the engine's upload rate of the same
        // moment.
        const qint64 httpNow = httpRate.read(this->http.sentBytes(), uptime.elapsed());
        hashRate.read(this->publisher.hashedBytes(), uptime.elapsed());
        // The engine's sums cost the torrents that moved data, not a pass over the session.
        uploads.add({this->engine.transferTotals().uploadRate, httpNow});
    });
    // uploadHistory states this period as intervalSeconds, so the two have to change together.
    httpRateSampler.start(1000);
}

ServerStatus::~ServerStatus() = default;

// Keeps the last progress heard. Nothing clears it when a creation ends, so readers have to ask
// publisher.isCreating() as well.
void ServerStatus::creationProgress(const QString &movie, int percent)
{
    hashingFile = movie;
    hashingPercent = percent;
}

// The order decides: a valid hash makes a file published whatever its state says, and hashing
// matters only for one that is neither published nor failed.
QString ServerStatus::fileState(const FileTreeModel::Publication &publication, bool hashing)
{
    if (isValidHash(publication.hash))
        return QStringLiteral("published");
    if (publication.state == PublicationState::Failed)
        return QStringLiteral("failed");
    return hashing ? QStringLiteral("hashing") : QStringLiteral("waiting");
}

QJsonObject ServerStatus::snapshot() const
{
    Q_ASSERT(QThread::currentThread() == thread());
    return snapshotOf(engine.totals());
}

void ServerStatus::takeSnapshot(SnapshotReceiver done)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // The engine may answer after this object is gone; the guarded pointer is then null and done
    // is not called. The totals are read inside the callback, not before it, so they are the
    // current ones.
    engine.whenCurrent([self = QPointer<const ServerStatus>(this), done = std::move(done)] {
        if (self)
            done(self->snapshotOf(self->engine.totals()));
    });
}

QJsonObject ServerStatus::snapshotOf(const TorrentTotals &totals) const
{
    // isCreating alone is not enough: until the first progress signal there is no file name to
    // report.
    const bool hashing = publisher.isCreating() && !hashingFile.isEmpty();
    QJsonArray directories;
    const auto &models = publisher.directoryModels();
    for (auto it = models.cbegin(); it != models.cend(); ++it) {
        // The model's own counts, the ones the window and the tray show.
        const int published = it.value()->publicedCount();
        const int failed = it.value()->failedCount();
        const int files = int(it.value()->movieFiles().size());
        // What is neither published nor failed is still to do: 10 files with 7 published and 1
        // failed leave 2 in toPublish.
        QJsonObject dir{{QStringLiteral("path"), dirPathOf(*it.value())},
                        {QStringLiteral("files"), files},
                        {QStringLiteral("published"), published},
                        {QStringLiteral("toPublish"), files - published - failed},
                        {QStringLiteral("failed"), failed}};
        // The publisher's lookups go by the map's key, which need not be the path shown.
        addFollowing(dir, it.key());
        directories.append(dir);
    }

    // The whole queue: the files waiting, the bytes left of them and of the file being
    // hashed, and the time that takes at the rate of the last seconds (none before it is
    // known).
    QJsonValue queueValue(QJsonValue::Null);
    if (publisher.pendingCount() > 0) {
        qint64 bytesLeft = publisher.queuedBytes();
        // Multiplied before dividing, because whole-number division first would lose the
        // remainder: a file of 50 bytes at 30 percent adds 50 * 70 / 100 = 35, not 0. A file that
        // has vanished has size 0 and adds nothing.
        if (hashing)
            bytesLeft += QFileInfo(hashingFile).size() * (100 - hashingPercent) / 100;
        const qint64 rate = hashRate.rate();
        // Whole seconds, rounded down: 700 bytes left at 200 a second give 3. A rate of zero gives
        // null, which also avoids dividing by it.
        queueValue =
            QJsonObject{{QStringLiteral("waiting"), publisher.queuedCount()},
                        {QStringLiteral("bytesLeft"), bytesLeft},
                        {QStringLiteral("hashRate"), rate},
                        {QStringLiteral("secondsLeft"),
                         rate > 0 ? QJsonValue(bytesLeft / rate) : QJsonValue(QJsonValue::Null)}};
    }
    const QJsonValue hashingValue =
        hashing ? QJsonValue(QJsonObject{{QStringLiteral("file"), hashingFile},
                                         {QStringLiteral("percent"), hashingPercent}})
                : QJsonValue(QJsonValue::Null);
    // What does not apply is given as null and not left out, so the top-level keys are the same in
    // each snapshot.
    return QJsonObject{
        {QStringLiteral("version"), QStringLiteral(VEXO_VERSION)},
        {QStringLiteral("uptimeSeconds"), uptime.elapsed() / 1000},
        {QStringLiteral("applicationDir"), applicationDir()},
        {QStringLiteral("http"),
         QJsonObject{{QStringLiteral("running"), http.isRunning()},
                     {QStringLiteral("address"), QString::fromStdString(http.listeningAddress())},
                     {QStringLiteral("port"), int(http.listeningPort())},
                     {QStringLiteral("links"), linksText()},
                     {QStringLiteral("connections"), http.openConnections()},
                     {QStringLiteral("sentBytes"), qint64(http.sentBytes())},
                     {QStringLiteral("uploadRate"), httpRate.rate()}}},
        {QStringLiteral("bittorrent"),
         QJsonObject{{QStringLiteral("port"), engine.listenPort()},
                     {QStringLiteral("torrents"), totals.registeredCount()},
                     {QStringLiteral("seeding"), totals.seeding},
                     {QStringLiteral("peers"), totals.peers},
                     {QStringLiteral("uploadRate"), totals.uploadRate},
                     {QStringLiteral("downloadRate"), totals.downloadRate},
                     {QStringLiteral("uploadedBytes"), totals.uploaded},
                     {QStringLiteral("downloadedBytes"), totals.downloaded}}},
        {QStringLiteral("directories"), directories},
        {QStringLiteral("toPublish"), publisher.pendingCount()},
        {QStringLiteral("hashing"), hashingValue},
        {QStringLiteral("hashingQueue"), queueValue},
        {QStringLiteral("dashboard"),
         dashboard.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(dashboard)},
    };
}

// The sign-in address enters only here, on a copy, so a plain snapshot does not carry it. Figures
// without a "dashboard" key, such as the empty object passed for --list alone, come back
// unchanged.
QJsonObject ServerStatus::withDashboardToken(QJsonObject figures) const
{
    if (!dashboardSignIn.isEmpty() && figures.contains(QLatin1String("dashboard")))
        figures.insert(QStringLiteral("dashboard"), dashboardSignIn);
    return figures;
}

QString ServerStatus::linksText() const
{
    const QString hostAndPort = publisher.linkHostAndPort();
    const QString base = publisher.httpLinkBase();
    return base == QLatin1String("http://") + hostAndPort ? hostAndPort : base;
}

// Gives nothing while the model has no row for the movie, and callers leave such a file out. links
// is passed in so that a list fetches the targets once and not per file.
std::optional<QJsonObject> ServerStatus::fileEntry(const FileTreeModel &model, const QString &movie,
                                                   const LinkTargets &links) const
{
    const std::optional<FileRow> file = fileRowOf(model, movie);
    if (!file)
        return std::nullopt;
    const bool hashing = publisher.isCreating() && !hashingFile.isEmpty();
    QJsonObject entry{
        {QStringLiteral("path"), movie},
        {QStringLiteral("state"), fileState(file->publication, hashing && movie == hashingFile)}};
    // The size as it is on disk now: the directory page's column holds only its text. A
    // file gone since the scan has none.
    const QFileInfo info(movie);
    if (info.exists())
        entry.insert(QStringLiteral("size"), info.size());
    // Only a published file has links and a publish time, as on the directory page.
    if (isValidHash(file->publication.hash)) {
        const QString hash = hashToHex(file->publication.hash);
        // The links the export file and the window give, web seeds included.
        for (const auto &[key, form] :
             {std::pair{"link", LinkForm::Http}, std::pair{"magnet", LinkForm::Magnet},
              std::pair{"vexo", LinkForm::Vexo}})
            entry.insert(QLatin1String(key), linkOf(form, links, hash, file->name));
    }
    const QDateTime publishTime = file->publication.publishTime;
    // In UTC the text ends in Z and means the same moment in whatever time zone it is read.
    if (publishTime.isValid())
        entry.insert(QStringLiteral("published"), publishTime.toUTC().toString(Qt::ISODate));
    return entry;
}

QJsonObject ServerStatus::directoryFiles(const FileTreeModel &model) const
{
    const LinkTargets links = publisher.linkTargets();
    QJsonArray files;
    for (const QString &movie : model.movieFiles()) {
        if (const std::optional<QJsonObject> entry = fileEntry(model, movie, links))
            files.append(*entry);
    }
    QJsonObject dir{{QStringLiteral("path"), dirPathOf(model)}, {QStringLiteral("files"), files}};
    const auto &models = publisher.directoryModels();
    // Only the model is at hand, so its key is found by comparing addresses. A model that is not
    // in the map gets no watch fields.
    for (auto it = models.cbegin(); it != models.cend(); ++it) {
        if (it.value() == &model)
            addFollowing(dir, it.key());
    }
    return dir;
}

// key has to be the one from publisher.directoryModels(), not a path from dirPathOf.
void ServerStatus::addFollowing(QJsonObject &dir, const QString &key) const
{
    const QDateTime at = publisher.lastCompared(key);
    dir.insert(QStringLiteral("watch"), publisher.watchState(key));
    dir.insert(QStringLiteral("changesWaiting"), publisher.changesWaiting(key));
    dir.insert(QStringLiteral("lastCompared"),
               at.isValid() ? QJsonValue(at.toString(Qt::ISODate)) : QJsonValue(QJsonValue::Null));
}

// An empty dir means all directories. An unknown one gives an empty list and no error, so a caller
// that must tell the difference asks the publisher first, as answerQuery does.
QList<const FileTreeModel *> ServerStatus::listedModels(const QString &dir) const
{
    QList<const FileTreeModel *> listed;
    if (dir.isEmpty()) {
        for (const FileTreeModel *model : publisher.directoryModels())
            listed.append(model);
    } else if (const FileTreeModel *model = publisher.directoryModel(dir)) {
        // The publisher's own lookup: it knows how a directory is keyed.
        listed.append(model);
    }
    return listed;
}

// Treats the files of the listed directories as one long row and builds entries only for those
// inside the page, so the disk is not asked about the rest.
QJsonArray ServerStatus::filePage(const QString &dir, int offset, int limit, int *total) const
{
    const LinkTargets links = publisher.linkTargets();
    QJsonArray rows;
    int seen = 0;
    for (const FileTreeModel *model : listedModels(dir)) {
        const QStringList movies = model->movieFiles();
        // seen is the number of files in earlier directories. With 3 and 5 files, offset 2 and
        // limit 4, the first directory gives index 2, the second gives 0 to 2, and total becomes
        // 8.
        const int first = qMax(0, offset - seen);
        // Added up in the wider type, so a very large limit does not overflow an int. A directory
        // outside the page ends with end at or below first, and the loop does not run.
        const int end = int(qMin<qsizetype>(movies.size(), qsizetype(offset) + limit - seen));
        const QString path = dirPathOf(*model);
        for (int i = first; i < end; ++i) {
            std::optional<QJsonObject> entry = fileEntry(*model, movies.at(i), links);
            // A file without a row still counts in seen and total, so a page can hold fewer rows
            // than limit while the offsets of later pages stay put.
            if (!entry)
                continue;
            entry->insert(QStringLiteral("dir"), path);
            rows.append(*entry);
        }
        // Counted even when the page is already full, because total covers all listed files.
        seen += int(movies.size());
    }
    *total = seen;
    return rows;
}

QJsonObject ServerStatus::uploadHistory() const
{
    QJsonArray samples;
    // Each sample is a pair without keys, so its order matters to the reader: BitTorrent first,
    // then HTTP.
    for (const RateHistory::Sample &sample : uploads.samples())
        samples.append(QJsonArray{sample.bittorrent, sample.http});
    return QJsonObject{{QStringLiteral("intervalSeconds"), 1},
                       {QStringLiteral("samples"), samples}};
}

// The names filePage can sort by. A new one needs a branch there, or it falls into the last else
// and sorts by path.
QStringList ServerStatus::fileColumns()
{
    return {QStringLiteral("path"), QStringLiteral("dir"),   QStringLiteral("name"),
            QStringLiteral("size"), QStringLiteral("state"), QStringLiteral("published")};
}

// Sorting needs the key of each matching file before the page can be cut, so this costs a pass
// over all listed files; the natural order takes the cheaper overload. total counts the matches
// only.
QJsonArray ServerStatus::filePage(const QString &dir, int offset, int limit, int *total,
                                  const ListOrder &order) const
{
    if (order.isNatural())
        return filePage(dir, offset, limit, total);
    // The sort key is worked out once per file and kept, in text or in number depending on the
    // column, so comparing two files does not go back to the disk or the model.
    struct Listed
    {
        const FileTreeModel *model;
        QString movie;
        QString text;
        qint64 number = 0;
    };
    const QString column = order.sortColumn();
    const bool numeric = column == QLatin1String("size") || column == QLatin1String("published");
    std::vector<Listed> listed;
    for (const FileTreeModel *model : listedModels(dir)) {
        const QString dirPath = dirPathOf(*model);
        for (const QString &movie : model->movieFiles()) {
            // The filter sees the full path, so a word from a folder's name matches too.
            if (!order.matches(movie))
                continue;
            Listed file{model, movie, QString(), 0};
            if (column == QLatin1String("name")) {
                file.text = fileNameOf(movie);
            } else if (column == QLatin1String("dir")) {
                file.text = dirPath;
            } else if (column == QLatin1String("size")) {
                file.number = QFileInfo(movie).size();
            } else if (column == QLatin1String("state") || column == QLatin1String("published")) {
                const std::optional<FileRow> row = fileRowOf(*model, movie);
                if (row && column == QLatin1String("state"))
                    file.text = fileState(row->publication, false);
                else if (row)
                    file.number = row->publication.publishTime.isValid()
                                      ? row->publication.publishTime.toMSecsSinceEpoch()
                                      : -1;
            } else {
                file.text = movie;
            }
            listed.push_back(std::move(file));
        }
    }
    // Numbers need their own sort, since as text 100 would come before 20.
    if (numeric)
        order.sort(listed, [](const Listed &file) { return file.number; });
    else
        order.sort(listed, [](const Listed &file) { return file.text; });

    const LinkTargets links = publisher.linkTargets();
    QJsonArray rows;
    // With 50 matches, offset 40 and limit 20 the page ends at 50, not 60; an offset past the end
    // leaves the loop without a step.
    const size_t end = size_t(qMin<qint64>(qint64(listed.size()), qint64(offset) + limit));
    for (size_t i = size_t(offset); i < end; ++i) {
        std::optional<QJsonObject> entry = fileEntry(*listed[i].model, listed[i].movie, links);
        if (!entry)
            continue;
        entry->insert(QStringLiteral("dir"), dirPathOf(*listed[i].model));
        rows.append(*entry);
    }
    *total = int(listed.size());
    return rows;
}

// The unpaged list: a disk lookup and three links for each published file, so its cost grows with
// all the files in the directories asked for. An unknown dir gives an empty "directories" array.
QJsonObject ServerStatus::fileList(const QString &dir) const
{
    Q_ASSERT(QThread::currentThread() == thread());
    QJsonArray directories;
    for (const FileTreeModel *model : listedModels(dir))
        directories.append(directoryFiles(*model));
    return QJsonObject{{QStringLiteral("directories"), directories}};
}
