#include "app/CommandRunner.h"

#include "app/MainWindow.h"
// FileManagerDialog.h uses QPointer<TorrentCreatorThread> inline; it needs the full type.
#include "publish/FileManagerDialog.h"
#include "publish/ModelState.h"
#include "publish/TorrentCreatorThread.h"
#include "update/ApplicationUpdate.h"

#include <QDebug>
#include <QFileInfo>

CommandRunner::CommandRunner(MainWindow *window) : QObject(window), window(window)
{
    // The manager announces the directories it loaded once it has gone through all of them.
    // With nothing saved there is nothing to wait for.
    if (!QFileInfo::exists(modelStatePath()) || readModelState(modelStatePath()).isEmpty()) {
        directoriesReady = true;
        return;
    }
    connect(window->directoryManager(), &FileManagerDialog::dirListLoaded, this,
            &CommandRunner::directoriesLoaded);
}

CommandRunner::~CommandRunner() = default;

void CommandRunner::directoriesLoaded()
{
    disconnect(window->directoryManager(), &FileManagerDialog::dirListLoaded, this,
               &CommandRunner::directoriesLoaded);
    directoriesReady = true;
    runPending();
}

void CommandRunner::waitForConfiguration(ApplicationUpdate *update)
{
    configurationReady = false;
    connect(update, &ApplicationUpdate::cacheRead, this, &CommandRunner::configurationRead,
            Qt::SingleShotConnection);
}

void CommandRunner::configurationRead()
{
    configurationReady = true;
    runPending();
}

void CommandRunner::runPending()
{
    if (!isReady())
        return;
    qInfo() << "Ready for commands";
    const QList<CommandLineOptions> waiting = std::exchange(pending, {});
    for (const CommandLineOptions &options : waiting)
        runNow(options);
}

void CommandRunner::run(const CommandLineOptions &options)
{
    if (!options.hasDirectoryActions())
        return;
    if (isReady())
        runNow(options);
    else
        pending.append(options);
}

void CommandRunner::remoteArguments(const QString &args)
{
    CommandLine commandLine;
    const bool parsed = commandLine.parse(args.split(QLatin1Char('\n'))) == CommandLine::Run;
    if (showsHiddenWindow && !(parsed && commandLine.options().exit))
        window->show();
    if (!parsed) {
        qWarning() << Q_FUNC_INFO
                   << "ignoring the forwarded command line:" << commandLine.errorText();
        return;
    }
    run(commandLine.options());
}

void CommandRunner::runNow(const CommandLineOptions &options)
{
    FileManagerDialog *manager = window->directoryManager();
    for (const QString &dir : options.publishDirs) {
        qInfo() << "Publishing" << dir;
        window->publishDirectory(dir);
    }
    for (const QString &dir : options.updateDirs) {
        qInfo() << "Updating" << dir;
        manager->updateDir(dir);
    }
    for (const QString &dir : options.removeDirs) {
        qInfo() << "Removing" << dir;
        manager->removeDir(dir);
    }
    if (!options.exportForm.isEmpty()) {
        qInfo() << "Exporting" << options.exportForm << "links of"
                << (options.exportDir.isEmpty() ? QStringLiteral("every directory")
                                                : options.exportDir);
        if (options.exportForm == QLatin1String("http"))
            manager->exportHttpLink(options.exportDir);
        else if (options.exportForm == QLatin1String("magnet"))
            manager->exportMagnet(options.exportDir);
        else
            manager->exportVEXOLink(options.exportDir);
    }
}
