#include "update/ApplicationUpdate.h"

#include "common/AppPaths.h"
#include "common/PathHelpers.h"
#include "settings/ApplicationSettings.h"
#include "torrent/TorrentLinkText.h"
#include "torrent/TorrentManager.h"
#include "update/ExtractArchive.h"

#include <QDebug>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTimer>
#include <QUrl>

namespace {

constexpr int kPollInterval = 2000;
constexpr int kFetchInterval = 60 * 60 * 1000;
constexpr int kFetchTimeout = 60 * 1000;
// A configuration document is a few hundred bytes; anything far larger is not one.
constexpr qint64 kMaxDocumentSize = 1024 * 1024;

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
    if (!magnetLinkHash(magnetUri, &hash))
        return;
    qDebug() << Q_FUNC_INFO << "Try to remove last update files!";
    const QString copyPath = packageCopyPath(settings.metadataDir());
    if (!torrentManager.hasTorrent(hash) && TorrentManager::metainfoNames(copyPath, hash))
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
    if (!magnetLinkHash(fetched.updateUri, &hash)) {
        qWarning() << Q_FUNC_INFO
                   << "The update package is not a magnet link:" << fetched.updateUri;
        return;
    }
    if (!torrentManager.openUri(fetched.updateUri).is_valid())
        return;
    qDebug() << Q_FUNC_INFO << "Download update started!";
    updateHash = hash;
    downloading = fetched;
    pollTimer->start(kPollInterval);
}

void ApplicationUpdate::timeout()
{
    const TorrentManager::Download download = torrentManager.download(updateHash);
    using Stage = TorrentManager::Download::Stage;
    if (download.stage == Stage::Gone) {
        qWarning() << Q_FUNC_INFO << "Download update error!";
        pollTimer->stop();
        return;
    }
    if (download.stage == Stage::FetchingMetadata) {
        qDebug() << Q_FUNC_INFO << "Downloading metadata...";
        return;
    }
    if (download.stage != Stage::Complete)
        return;
    qWarning() << Q_FUNC_INFO << "Download update finished!";
    pollTimer->stop();
    if (download.fileCount != 1) {
        qWarning() << Q_FUNC_INFO << "The update package is not a single file";
        return;
    }
    if (!install(download.firstFile))
        return;
    torrentManager.keepMetainfo(updateHash, packageCopyPath(settings.metadataDir()));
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
