#include "update/ApplicationUpdate.h"

#include "common/AppPaths.h"
#include "common/PathHelpers.h"
#include "common/SaveFileCommit.h"
#include "settings/ApplicationSettings.h"
#include "torrent/TorrentManager.h"
#include "update/ExtractArchive.h"

#include <QDebug>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

namespace {

constexpr int kPollInterval = 2000;
constexpr int kFetchInterval = 60 * 60 * 1000;
constexpr int kFetchTimeout = 60 * 1000;
// A configuration document is a few hundred bytes; anything far larger is not one.
constexpr qint64 kMaxDocumentSize = 1024 * 1024;

// The info-hash named by a magnet link; false when the text is not one.
bool magnetHash(const QString &uri, big_number *hash)
{
    if (!uri.startsWith(QLatin1String("magnet:"), Qt::CaseInsensitive))
        return false;
    lt::error_code ec;
    const lt::add_torrent_params params = lt::parse_magnet_uri(uri.toStdString(), ec);
    if (ec)
        return false;
    *hash = params.info_hashes.v1;
    return true;
}

// Where the document may be fetched from: plain web addresses, and in loopback-only mode
// nothing beyond this machine.
bool fetchAllowed(const QUrl &url)
{
    if (!url.isValid() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return false;
    if (!loopbackOnly())
        return true;
    const QString host = url.host();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           QHostAddress(host).isLoopback();
}

// The metainfo of the installed package, kept so that the next start can find and delete
// the package's files once the session has forgotten its torrent.
QString packageCopyPath(const QString &metadataDir)
{
    return metadataDir + QLatin1String("/update-package.torrent");
}

void keepPackageMetainfo(const lt::torrent_info &info, const QString &copyPath)
{
    // The info dictionary exactly as received, so the copy has the same info-hash.
    const lt::span<const char> infoSection = info.info_section();
    QSaveFile file(copyPath);
    if (!file.open(QIODevice::WriteOnly) || file.write("d4:info") < 0 ||
        file.write(infoSection.data(), infoSection.size()) < 0 || file.write("e") < 0 ||
        !commitSaveFile(file))
        qWarning() << "Can't keep the metainfo of the update package in" << file.fileName()
                   << file.errorString();
}

bool packageMetainfoKept(const big_number &hash, const QString &copyPath)
{
    lt::error_code ec;
    const lt::torrent_info info(QFile::encodeName(copyPath).toStdString(), ec);
    return !ec && info.info_hashes().v1 == hash;
}

} // namespace

ApplicationUpdate::ApplicationUpdate(ApplicationSettings &settings, TorrentManager &engine,
                                     QObject *parent)
    : QObject(parent), settings(settings), torrentManager(engine), pollTimer(new QTimer(this)),
      fetchTimer(new QTimer(this))
{
    connect(this, &ApplicationUpdate::trackersChanged, &torrentManager,
            &TorrentManager::trackersChanged);
    connect(pollTimer, &QTimer::timeout, this, &ApplicationUpdate::timeout);
    fetchTimer->setInterval(kFetchInterval);
    connect(fetchTimer, &QTimer::timeout, this, &ApplicationUpdate::fetchRemoteConfig);
    // Once the event loop runs, so that whoever created us has connected trackersChanged.
    QTimer::singleShot(0, this, &ApplicationUpdate::start);
}

ApplicationUpdate::~ApplicationUpdate()
{
    pollTimer->stop();
    if (reply) {
        // A fetch cut short by shutdown is not a failure worth reporting.
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
    }
}

void ApplicationUpdate::start()
{
    readXml();
    emit cacheRead();
    fetchRemoteConfig();
    fetchTimer->start();
}

ApplicationUpdate::AppConfig ApplicationUpdate::parseXml(const QByteArray &data)
{
    return AppConfig::fromXml(data);
}

void ApplicationUpdate::readXml()
{
    const QByteArray document = settings.xmlCache();
    qDebug() << document;
    current = parseXml(document);
    removePreviousPackage(current.updateUri);
    if (!current.trackers.isEmpty())
        emit trackersChanged(current.trackers);
}

// The package of the update installed last time is no longer needed: remove its torrent
// together with its files. The session does not keep torrents across restarts, so when the
// torrent is gone it is brought back from the metainfo kept at installation first, which
// lets the engine find and delete the files.
void ApplicationUpdate::removePreviousPackage(const QString &magnetUri)
{
    big_number hash;
    if (!magnetHash(magnetUri, &hash))
        return;
    qDebug() << Q_FUNC_INFO << "Try to remove last update files!";
    const QString copyPath = packageCopyPath(settings.metadataDir());
    if (!torrentManager.find(hash).is_valid() && packageMetainfoKept(hash, copyPath))
        torrentManager.openUri(copyPath);
    torrentManager.remove(hash, RemoveFlag::DeleteFiles);
    QFile::remove(copyPath);
}

void ApplicationUpdate::writeXml()
{
    qDebug() << Q_FUNC_INFO;
    const QByteArray document = current.toXml();
    qDebug() << Q_FUNC_INFO << document;
    settings.setXmlCache(document);
}

void ApplicationUpdate::fetchRemoteConfig()
{
    const QString address = settings.configUrl();
    if (address.isEmpty() || reply)
        return;
    const QUrl url(address);
    if (!fetchAllowed(url)) {
        qWarning() << Q_FUNC_INFO << "Refusing to fetch the configuration from" << address;
        return;
    }
    if (!httpClient)
        httpClient = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    request.setTransferTimeout(kFetchTimeout);
    reply = httpClient->get(request);
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
        if (received > kMaxDocumentSize && reply) {
            qWarning() << Q_FUNC_INFO << "Configuration document too large";
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, &ApplicationUpdate::fetchFinished);
}

void ApplicationUpdate::fetchFinished()
{
    if (!reply)
        return;
    if (reply->error() != QNetworkReply::NoError)
        qWarning() << "Fetching" << reply->url().toString() << "failed:" << reply->errorString();
    httpDone(reply->error() != QNetworkReply::NoError);
    reply->deleteLater();
    reply = nullptr;
}

void ApplicationUpdate::httpDone(bool error)
{
    if (error) {
        qWarning() << Q_FUNC_INFO << "error!";
        return;
    }
    fetched = parseXml(reply ? reply->readAll() : QByteArray());
    if (!fetched.trackers.isEmpty() && fetched.trackers != current.trackers) {
        current.trackers = fetched.trackers;
        emit trackersChanged(current.trackers);
        writeXml();
    }
    qDebug() << "This application no update!";
}

void ApplicationUpdate::downloadUpdate()
{
    qDebug() << Q_FUNC_INFO << fetched.updateUri;
    // Only a magnet link: its info-hash is what every downloaded piece is checked against.
    big_number hash;
    if (!magnetHash(fetched.updateUri, &hash)) {
        qWarning() << Q_FUNC_INFO
                   << "The update package is not a magnet link:" << fetched.updateUri;
        return;
    }
    const lt::torrent_handle handle = torrentManager.openUri(fetched.updateUri);
    if (!handle.is_valid())
        return;
    qDebug() << Q_FUNC_INFO << "Download update started!";
    updateHash = hash;
    downloading = fetched;
    pollTimer->start(kPollInterval);
}

void ApplicationUpdate::timeout()
{
    const lt::torrent_handle handle = torrentManager.find(updateHash);
    if (!handle.is_valid()) {
        qWarning() << Q_FUNC_INFO << "Download update error!";
        pollTimer->stop();
        return;
    }
    const lt::torrent_status status = handle.status(
        lt::torrent_handle::query_accurate_download_counters | lt::torrent_handle::query_save_path);
    if (!status.has_metadata) {
        qDebug() << Q_FUNC_INFO << "Downloading metadata...";
        return;
    }
    if (status.state != lt::torrent_status::finished && status.state != lt::torrent_status::seeding)
        return;
    // Every piece must be there, each one having passed its hash check.
    const std::shared_ptr<const lt::torrent_info> info = handle.torrent_file();
    if (!info || status.num_pieces != info->num_pieces())
        return;
    qWarning() << Q_FUNC_INFO << "Download update finished!";
    pollTimer->stop();
    if (info->num_files() != 1) {
        qWarning() << Q_FUNC_INFO << "The update package is not a single file";
        return;
    }
    const QString path = QString::fromStdString(status.save_path) + QLatin1Char('/') +
                         QString::fromStdString(info->files().file_path(lt::file_index_t(0)));
    if (!install(path))
        return;
    keepPackageMetainfo(*info, packageCopyPath(settings.metadataDir()));
    current.version = downloading.version;
    current.updateUri = downloading.updateUri;
    writeXml();
}

// Starts or unpacks the downloaded package; true when it was installed.
bool ApplicationUpdate::install(const QString &path)
{
    const QString type = suffixOf(fileNameOf(path)).toLower();
    const QFileInfo file(path);
    if (type == QLatin1String("exe")) {
        if (!file.isFile() || !file.isExecutable()) {
            qWarning() << Q_FUNC_INFO << "The update program is not executable:" << path;
            return false;
        }
        if (!QProcess::startDetached(path, {}, dirOf(path))) {
            qWarning() << Q_FUNC_INFO << "Can't start the update program:" << path;
            return false;
        }
        return true;
    }
    if (type == QLatin1String("zip")) {
        if (!file.isFile()) {
            qWarning() << Q_FUNC_INFO << "The update package is missing:" << path;
            return false;
        }
        bool complete = false;
        extractArchive(path, applicationDir(), &complete);
        if (!complete)
            qWarning() << Q_FUNC_INFO << "The update package was not unpacked completely:" << path;
        return complete;
    }
    qWarning() << Q_FUNC_INFO << "Unknow file type!";
    return false;
}
