#pragma once

#include "app/CommandLine.h"

#include <QList>
#include <QObject>

class MainWindow;

// Carries out the directory actions of a command line in the running copy, the way the
// operator would through the window: --publish as the new-publication page does, --update,
// --remove and --export as the directory menu does.
//
// Actions wait until the directory manager has loaded the saved directories, since updating,
// removing or exporting a directory that is not loaded yet would miss it, and publishing it
// again would hash all its files anew.
class CommandRunner : public QObject
{
    Q_OBJECT
public:
    explicit CommandRunner(MainWindow *window);
    ~CommandRunner() override;

    void run(const CommandLineOptions &options);

    bool isReady() const { return ready; }

    // Whether a forwarded command line (other than an exit request) shows the window when it
    // is hidden. Meant for desktops without a system tray, where nothing else can.
    void setShowsHiddenWindow(bool shows) { showsHiddenWindow = shows; }

public slots:
    // A command line forwarded by another copy: its arguments joined with line feeds.
    void remoteArguments(const QString &args);

private:
    void directoriesLoaded();
    void runNow(const CommandLineOptions &options);

    MainWindow *window;
    bool ready = false;
    bool showsHiddenWindow = false;
    QList<CommandLineOptions> pending;
};
