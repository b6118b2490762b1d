/*
 * Every command line, local or forwarded, passes through run() and ends in runNow(), the one place
 * that calls the publisher's directory operations. Two flags, one for the saved directories and
 * one for the cached configuration, decide whether run() acts at once or queues in pending. Both
 * slots that set a flag call runPending(), so whichever comes last empties the queue.
 * waitForConfiguration() holds back what is queued or still to come, not what has already run.
 */
#include "app/CommandRunner.h"

#include "publish/Publisher.h"
#include "update/ApplicationUpdate.h"

#include <QCoreApplication>
#include <QDebug>

CommandRunner::CommandRunner(Publisher &publisher, QObject *parent)
    : QObject(parent), publisher(publisher)
{
    // The publisher says when it has gone through the saved directories and their torrents
    // are in the session.
    directoriesReady = publisher.isLoaded();
    if (!directoriesReady)
        connect(&publisher, &Publisher::loaded, this, &CommandRunner::directoriesLoaded,
                Qt::SingleShotConnection);
}

CommandRunner::~CommandRunner() = default;

void CommandRunner::directoriesLoaded()
{
    directoriesReady = true;
    runPending();
}

void CommandRunner::waitForConfiguration(ApplicationUpdate &update)
{
    // The flag starts out true, so a runner never told to wait depends on the directories alone.
    // Only cacheRead sets it again, so this call must come before that signal.
    configurationReady = false;
    connect(&update, &ApplicationUpdate::cacheRead, this, &CommandRunner::configurationRead,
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
    // The queue is emptied before the loop, so a nested call would not run the same command lines
    // twice. They run in order of arrival.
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
    const QStringList arguments = args.split(QLatin1Char('\n'));
    qInfo().noquote() << "Command line from another copy:" << arguments.join(QLatin1Char(' '));
    // Exactly "-exit" or "--exit"; a path that merely holds the text is no request.
    const bool exitRequested =
        arguments.contains(QLatin1String("-exit")) || arguments.contains(QLatin1String("--exit"));
    // Emitted before parsing, so the window is asked for even when the arguments turn out to be
    // invalid.
    if (!exitRequested)
        emit windowWanted();
    CommandLine commandLine;
    if (commandLine.parse(arguments) == CommandLine::Run)
        run(commandLine.options());
    else
        qWarning() << Q_FUNC_INFO
                   << "ignoring the forwarded command line:" << commandLine.errorText();
    // Comes after run(), so actions that need not wait reach the publisher first. exit() only
    // makes the event loop return; this function still finishes.
    if (exitRequested) {
        qInfo() << "Exit requested by another copy";
        QCoreApplication::exit(0);
    }
}

void CommandRunner::runNow(const CommandLineOptions &options)
{
    // The order is fixed whatever the command line's own: a directory given for both publishing
    // and removal is published, then removed.
    for (const QString &dir : options.publishDirs) {
        qInfo() << "Publishing" << dir;
        publisher.publicDir(dir);
    }
    for (const QString &dir : options.updateDirs) {
        qInfo() << "Updating" << dir;
        publisher.updateDir(dir);
    }
    for (const QString &dir : options.removeDirs) {
        qInfo() << "Removing" << dir;
        publisher.removeDir(dir);
    }
    if (!options.exportForm.isEmpty()) {
        qInfo() << "Exporting" << options.exportForm << "links of"
                << (options.exportDir.isEmpty() ? QStringLiteral("every directory")
                                                : options.exportDir);
        // Any form other than these two names exports VEXO links, so a new form needs its own
        // branch.
        if (options.exportForm == QLatin1String("http"))
            publisher.exportHttpLink(options.exportDir);
        else if (options.exportForm == QLatin1String("magnet"))
            publisher.exportMagnet(options.exportDir);
        else
            publisher.exportVEXOLink(options.exportDir);
    }
}
