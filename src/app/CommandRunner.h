#pragma once

#include "app/CommandLine.h"

#include <QList>
#include <QObject>

class ApplicationUpdate;
class Publisher;

// Carries out the directory actions of a command line in the running copy, the way the
// operator would through the window: --publish as the new-publication page does, --update,
// --remove and --export as the directory menu does. A forwarded exit request ends the
// program.
//
// Actions wait until the publisher has loaded the saved directories, since updating,
// removing or exporting a directory that is not loaded yet would miss it, and publishing it
// again would hash all its files anew. They also wait for the cached tracker list, when told
// to, since torrents created before it is read would carry no tracker.
class CommandRunner : public QObject
{
    Q_OBJECT
public:
    // The publisher must outlive the runner.
    explicit CommandRunner(Publisher &publisher, QObject *parent = nullptr);
    ~CommandRunner() override;

    // Runs the actions now, or once the runner is ready.
    void run(const CommandLineOptions &options);

    // Holds actions back until the update client has read its cached configuration.
    void waitForConfiguration(ApplicationUpdate &update);

    bool isReady() const { return directoriesReady && configurationReady; }

signals:
    // A forwarded command line other than an exit request arrived: a front end that has a
    // hidden window and no other way to bring it back may show it.
    void windowWanted();

public slots:
    // A command line forwarded by another copy: its arguments joined with line feeds.
    void remoteArguments(const QString &args);

private:
    void directoriesLoaded();
    void configurationRead();
    void runPending();
    void runNow(const CommandLineOptions &options);

    Publisher &publisher;
    bool directoriesReady = false;
    bool configurationReady = true;
    QList<CommandLineOptions> pending;
};
