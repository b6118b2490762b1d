#include "core/SourceServer.h"

#include "common/AppPaths.h"
#include "core/CommandRunner.h"
#include "core/ServerStatus.h"
#include "http/SentByteCounter.h"
#include "http/ServiceHealth.h"
#include "http/TcpServerThread.h"
#include "http/TorrentMap.h"
#include "publish/Publisher.h"
#include "publish/ShareLinks.h"
#include "settings/ApplicationSettings.h"
#include "settings/PublicBaseUrl.h"
#include "torrent/TorrentManager.h"
#include "update/ApplicationUpdate.h"

#include <QDebug>
#include <QThread>

#include <chrono>
#include <string>
#include <vector>

namespace {

// The BitTorrent listener tries this many ports after the configured one.
constexpr int kListenPortSpan = 10;
constexpr int kLastPort = 65535;

// The HTTP server forwards its port on the router through the engine's mappers; both calls
// are thread-safe on the engine's side, the server makes them on its own thread.
PortMapper portMapperOf(TorrentManager &engine)
{
    PortMapper mapper;
    mapper.addPortMapping = [&engine](quint16 port) { return engine.addPortMapping(port); };
    mapper.deletePortMapping = [&engine](const std::vector<int> &indices) {
        engine.deletePortMapping(indices);
    };
    return mapper;
}

// Waits for the answers under way until the deadline, and says how it ended.
void drainHttpAnswers(const ServiceHealth &health, std::chrono::steady_clock::time_point deadline)
{
    if (health.answersInFlight() == 0)
        return;
    if (health.waitForAnswers(deadline))
        qInfo() << "Every HTTP answer under way has finished";
    else
        qWarning() << health.answersInFlight()
                   << "HTTP answers still under way when the drain time ran out; they are cut";
}

// Link settings that cannot be used are left out of every link: say so once, at start.
void logLinkSettingProblems(const ApplicationSettings &settings)
{
    const QString linkBase = settings.linkBase();
    if (!linkBase.isEmpty()) {
        const PublicBaseUrl base = PublicBaseUrl::parse(linkBase);
        if (!base.isValid())
            qWarning().noquote() << "linkBase" << linkBase << "is not used:" << base.error()
                                 << "- links point at" << httpLinkBase(settings);
    }
    const QStringList seeds = settings.webSeeds();
    for (const QString &seed : seeds) {
        const PublicBaseUrl base = PublicBaseUrl::parse(seed);
        if (seed.compare(QLatin1String("self"), Qt::CaseInsensitive) != 0 && !base.isValid())
            qWarning().noquote() << "webSeeds: left out" << seed << "-" << base.error();
    }
}

} // namespace

SourceServer::SourceServer(QObject *parent)
    : QObject(parent), settingsStore(std::make_unique<ApplicationSettings>()),
      torrentEngine(std::make_unique<TorrentManager>(settingsStore->downloadDir(),
                                                     settingsStore->movieExts())),
      servedTorrents(std::make_unique<TorrentMap>()),
      sentBytes(std::make_unique<SentByteCounter>()),
      health(std::make_shared<ServiceHealth>(ServiceHealth::State::Loading)),
      http(std::make_unique<TcpServerThread>(*servedTorrents, *sentBytes)),
      publishing(std::make_unique<Publisher>(*settingsStore, *torrentEngine)),
      remoteConfiguration(std::make_unique<ApplicationUpdate>(*settingsStore, *torrentEngine)),
      statusFigures(std::make_unique<ServerStatus>(*torrentEngine, *http, *publishing)),
      commandRunner(std::make_unique<CommandRunner>(*publishing))
{
    commandRunner->setStatus(*statusFigures);
    http->setPortMapper(portMapperOf(*torrentEngine));
    http->setHealth(health);
    // Every saved torrent is registered with the server before the load is announced.
    connect(publishing.get(), &Publisher::loaded, this, [this] {
        health->setReady();
        qInfo() << "Catalogue loaded: the health check answers ok";
    });
    // Every published torrent becomes servable, whether the server runs or not.
    TcpServerThread *server = http.get();
    connect(publishing.get(), &Publisher::torrentServable, this,
            [server](const QString &number, const QString &torrent, const QString &movie,
                     const QString &root, const FileVersion &version) {
                server->publishTorrent(number, torrent, movie, root, version);
            });
    TorrentMap *served = servedTorrents.get();
    connect(publishing.get(), &Publisher::torrentWithdrawn, this,
            [served](const QString &number) { served->remove(hexToHash(number)); });
    // A movie the server found changed stops being seeded too. Reported on a thread of the
    // server; the publisher and the engine belong to this one. Nothing arrives once the
    // server has stopped, which it does before this object goes.
    servedTorrents->setChangeHandler([this](const big_number &hash) {
        QMetaObject::invokeMethod(
            this,
            [this, hash] {
                if (publishing)
                    publishing->movieChanged(hash);
            },
            Qt::QueuedConnection);
    });
    connect(remoteConfiguration.get(), &ApplicationUpdate::trackersChanged, publishing.get(),
            &Publisher::trackersChanged);
    // Start-up and forwarded actions alike wait for the cached tracker list, so the first
    // torrents already carry the trackers.
    commandRunner->waitForConfiguration(*remoteConfiguration);
}

SourceServer::~SourceServer()
{
    beginShutdown();
    commandRunner.reset();
    statusFigures.reset();
    remoteConfiguration.reset();
    // The directories are saved and a creation under way is stopped before the engine goes.
    publishing->saveState();
    publishing.reset();
    torrentEngine->shutdown();
    drainHttpAnswers(*health, *shutdownBegan + std::chrono::seconds(drainSeconds));
    qInfo() << "Stopping the HTTP server";
    http.reset();
    torrentEngine.reset();
    settingsStore->sync();
}

void SourceServer::beginShutdown()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (shutdownBegan)
        return;
    shutdownBegan = std::chrono::steady_clock::now();
    drainSeconds = settingsStore->httpDrainSeconds();
    health->beginDrain();
    qInfo() << "Shutting down: the health check fails and new HTTP requests get 503;"
            << health->answersInFlight() << "answers under way get up to" << drainSeconds << "s";
}

bool SourceServer::start()
{
    Q_ASSERT(QThread::currentThread() == thread());
    logLinkSettingProblems(*settingsStore);
    const bool listening = torrentEngine->start(listenPortRange());
    startHttpService();
    // The publisher loads the saved directories as soon as the event loop runs, with the
    // engine listening by then.
    return listening;
}

std::pair<int, int> SourceServer::listenPortRange() const
{
    Q_ASSERT(QThread::currentThread() == thread());
    const int first = settingsStore->port();
    return {first, qMin(first + kListenPortSpan, kLastPort)};
}

void SourceServer::startHttpService()
{
    Q_ASSERT(QThread::currentThread() == thread());
    ConnectionLimits limits;
    limits.requestTimeout = std::chrono::seconds(settingsStore->httpHeaderTimeout());
    limits.sendTimeout = std::chrono::seconds(settingsStore->httpSendTimeout());
    limits.maxConnections = settingsStore->httpMaxConnections();
    limits.maxConnectionsPerAddress = settingsStore->httpMaxConnectionsPerAddress();
    http->setConnectionLimits(limits);
    const QStringList leftOut = http->setCorsOrigins(settingsStore->httpCorsOrigins());
    for (const QString &entry : leftOut)
        qWarning() << "httpCorsOrigins: left out" << entry
                   << "- an origin is scheme://host[:port], or * for any";
    http->start(std::to_string(settingsStore->httpPort()));
}

void SourceServer::stopHttpService()
{
    Q_ASSERT(QThread::currentThread() == thread());
    http->stop();
}

void SourceServer::applySettings()
{
    Q_ASSERT(QThread::currentThread() == thread());
    const quint16 lastPort = quint16(QString::fromStdString(http->port()).toUInt());
    if (lastPort == settingsStore->httpPort())
        return;
    http->stop();
    startHttpService();
}

quint64 SourceServer::httpSentBytes() const
{
    return http->sentBytes();
}

std::map<int, quint64> SourceServer::httpResponses() const
{
    return sentBytes->responses();
}
