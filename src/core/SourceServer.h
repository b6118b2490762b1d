#pragma once

#include <QObject>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <utility>

class ApplicationSettings;
class ApplicationUpdate;
class CommandRunner;
class Publisher;
class SentByteCounter;
class ServiceHealth;
class ServerStatus;
class TcpServerThread;
class TorrentManager;
class TorrentMap;

// The program's services, built in one place and wired to each other: the settings store,
// the torrent engine, the HTTP server (with the registry of the torrents it serves and the
// count of bytes it sent), the publishing workflow, the remote-configuration client, the
// status figures and the runner of command-line actions. It runs the same with or without a
// window: the front ends (the window, the command line with its status command, the admin
// listener with its dashboard) reach the services through the references and calls below and
// through the services' signals.
//
// The services are created in the order above and destroyed in the reverse order. Before
// anything is destroyed the published directories are saved ("model.state"), then the
// engine writes its resume data and session state, then the HTTP server stops; the
// settings are written last. All calls are made on the services' thread, the one that
// created the object.
class SourceServer : public QObject
{
    Q_OBJECT
public:
    explicit SourceServer(QObject *parent = nullptr);
    SourceServer(const SourceServer &) = delete;
    SourceServer &operator=(const SourceServer &) = delete;
    ~SourceServer() override;

    // Opens the BitTorrent listener and the HTTP server; the published directories are loaded
    // once the event loop runs. Returns whether the BitTorrent listener could be opened; the
    // services run either way.
    bool start();

    // Starts the HTTP server with the port and limits of the settings store; stops a running
    // one first. The result shows in httpServer().isRunning() shortly after.
    void startHttpService();
    void stopHttpService();
    // The shutdown begins: the health check fails from now on and new requests are turned
    // away, so that a balancer takes this server out; answers under way get the
    // "httpDrainSeconds" to finish before the HTTP server stops. Also done by the destructor.
    void beginShutdown();
    // Restarts the HTTP server when the port in the settings store is no longer the one it
    // was started on; other changes of the settings take effect where they are read.
    void applySettings();

    // The BitTorrent listen port range from the settings store: port .. port + 10, cut at
    // 65535.
    std::pair<int, int> listenPortRange() const;

    ApplicationSettings &settings() const { return *settingsStore; }
    TorrentManager &engine() const { return *torrentEngine; }
    TcpServerThread &httpServer() const { return *http; }
    // Body bytes of content responses the HTTP server sent since the process started.
    quint64 httpSentBytes() const;
    // Responses the HTTP server gave since the process started, by status code.
    std::map<int, quint64> httpResponses() const;
    Publisher &publisher() const { return *publishing; }
    ApplicationUpdate &update() const { return *remoteConfiguration; }
    CommandRunner &commands() const { return *commandRunner; }
    // The figures of the status command (and of any other front end that reports them).
    ServerStatus &status() const { return *statusFigures; }

private:
    // Declared in the order of creation: members are destroyed in reverse.
    std::unique_ptr<ApplicationSettings> settingsStore;
    std::unique_ptr<TorrentManager> torrentEngine;
    std::unique_ptr<TorrentMap> servedTorrents;
    std::unique_ptr<SentByteCounter> sentBytes;
    std::shared_ptr<ServiceHealth> health;
    std::unique_ptr<TcpServerThread> http;
    std::unique_ptr<Publisher> publishing;
    std::unique_ptr<ApplicationUpdate> remoteConfiguration;
    std::unique_ptr<ServerStatus> statusFigures;
    std::unique_ptr<CommandRunner> commandRunner;
    // When the shutdown began: the answers under way have until then plus the drain time.
    std::optional<std::chrono::steady_clock::time_point> shutdownBegan;
    int drainSeconds = 0;
};
