#include "core/CommandRunner.h"

#include "common/JsonText.h"
#include "core/ServerStatus.h"
#include "core/StatusText.h"
#include "publish/DirectoryActions.h"
#include "publish/Publisher.h"
#include "publish/ShareLinks.h"
#include "update/ApplicationUpdate.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonDocument>
#include <QPointer>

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
    configurationReady = false;
    connect(&update, &ApplicationUpdate::cacheRead, this, &CommandRunner::configurationRead,
            Qt::SingleShotConnection);
}

void CommandRunner::configurationRead()
{
    configurationReady = true;
    runPending();
}

void CommandRunner::setStatus(ServerStatus &serverStatus)
{
    status = &serverStatus;
}

void CommandRunner::runPending()
{
    if (!isReady())
        return;
    qInfo() << "Ready for commands";
    const QList<PendingActions> waiting = std::exchange(pending, {});
    for (const PendingActions &actions : waiting)
        runNow(actions);
}

void CommandRunner::run(const CommandLineOptions &options)
{
    if (!options.hasDirectoryActions())
        return;
    const PendingActions actions{options, SingleInstanceReply(), false};
    if (isReady())
        runNow(actions);
    else
        pending.append(actions);
}

void CommandRunner::run(const CommandLineOptions &options, const SingleInstanceReply &reply)
{
    const PendingActions actions{options, reply, true};
    // Questions need no loaded list: they show what there is so far.
    if (isReady() || !options.hasDirectoryActions())
        runNow(actions);
    else
        pending.append(actions);
}

void CommandRunner::remoteRequest(const QString &args, const SingleInstanceReply &reply)
{
    const QStringList arguments = args.split(QLatin1Char('\n'));
    qInfo().noquote() << "Command line from another copy:"
                      << StatusText::printable(arguments.join(QLatin1Char(' ')));
    // Exactly "-exit" or "--exit"; a path that merely holds the text is no request.
    const bool exitRequested =
        arguments.contains(QLatin1String("-exit")) || arguments.contains(QLatin1String("--exit"));
    CommandLine commandLine;
    const bool parsed = commandLine.parse(arguments) == CommandLine::Run;
    // A question is no reason to bring the window up.
    if (!exitRequested && !(parsed && commandLine.options().isQuery()))
        emit windowWanted();
    if (parsed) {
        run(commandLine.options(), reply);
    } else {
        qWarning() << Q_FUNC_INFO
                   << "ignoring the forwarded command line:" << commandLine.errorText();
        CommandAnswer answer;
        answer.refuse(commandLine.errorText());
        reply.send(answer.toJson());
    }
    if (exitRequested) {
        qInfo() << "Exit requested by another copy";
        QCoreApplication::exit(0);
    }
}

void CommandRunner::runNow(const PendingActions &actions)
{
    const CommandLineOptions &options = actions.options;
    if (actions.forwarded && options.status && status && !options.exit) {
        // The figures are those after the actions, as carryOut gives them, once the session
        // has handed over what changed: waiting for a busy session here would hold this
        // thread, and a window on it.
        status->takeSnapshot(
            [self = QPointer<CommandRunner>(this), options, reply = actions.reply,
             answer = carryOutActions(options)](const QJsonObject &figures) mutable {
                if (!self)
                    return;
                self->answerQuery(options, answer, figures);
                reply.send(answer.toJson());
            });
        return;
    }
    const CommandAnswer answer = carryOut(options);
    if (actions.forwarded) {
        actions.reply.send(answer.toJson());
    } else if (!answer.error.isEmpty()) {
        for (const QString &line : answer.error.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            qWarning().noquote() << line;
    }
}

CommandAnswer CommandRunner::carryOut(const CommandLineOptions &options)
{
    CommandAnswer answer = carryOutActions(options);
    if (options.isQuery())
        answerQuery(options, answer, options.status && status ? status->snapshot() : QJsonObject());
    if (options.exit)
        answer.say(QStringLiteral("The running copy is shutting down."));
    return answer;
}

namespace {

// A relative path means something only to the copy that was given it, which makes it
// absolute before it hands it over; one that arrives here anyway (through the admin API) is
// refused rather than taken from this copy's working directory.
bool refusedAsRelative(const QString &dir, CommandAnswer &answer)
{
    const QString refusal = DirectoryActions::relativePathRefusal(dir);
    if (refusal.isEmpty())
        return false;
    answer.refuse(StatusText::printable(refusal));
    return true;
}

// The report in the answer, its paths made printable for the terminal it goes to.
void tell(const DirectoryActionReport &report, CommandAnswer &answer)
{
    if (report.done)
        answer.say(StatusText::printable(report.text));
    else
        answer.refuse(StatusText::printable(report.text));
}

} // namespace

CommandAnswer CommandRunner::carryOutActions(const CommandLineOptions &options)
{
    CommandAnswer answer;
    DirectoryActions actions(publisher);
    for (const QString &dir : options.publishDirs) {
        if (!refusedAsRelative(dir, answer))
            tell(actions.publish(dir), answer);
    }
    for (const QString &dir : options.updateDirs) {
        if (!refusedAsRelative(dir, answer))
            tell(actions.rescan(dir), answer);
    }
    for (const QString &dir : options.removeDirs) {
        if (!refusedAsRelative(dir, answer))
            tell(actions.remove(dir), answer);
    }
    if (const std::optional<LinkForm> form = linkFormNamed(options.exportForm)) {
        if (options.exportDir.isEmpty() || !refusedAsRelative(options.exportDir, answer))
            tell(actions.exportLinks(*form, options.exportDir), answer);
    }
    return answer;
}

void CommandRunner::answerQuery(const CommandLineOptions &options, CommandAnswer &answer,
                                const QJsonObject &snapshot) const
{
    if (!status) {
        answer.refuse(QStringLiteral("This copy keeps no status."));
        return;
    }
    // Only the user's own copies reach this channel: they get the address that opens the
    // dashboard.
    const QJsonObject figures = status->withDashboardToken(snapshot);
    if (options.list && !options.listDir.isEmpty()) {
        if (refusedAsRelative(options.listDir, answer))
            return;
        if (!publisher.contains(options.listDir)) {
            answer.refuse(
                QStringLiteral("Not published: %1").arg(StatusText::printable(options.listDir)));
            return;
        }
    }
    if (options.json) {
        // One document whatever was asked: both questions side by side.
        QJsonObject document;
        if (options.status && options.list)
            document = QJsonObject{{QStringLiteral("status"), figures},
                                   {QStringLiteral("list"), status->fileList(options.listDir)}};
        else if (options.status)
            document = figures;
        else
            document = status->fileList(options.listDir);
        answer.output +=
            QString::fromUtf8(jsonText(QJsonDocument(document), QJsonDocument::Indented));
        return;
    }
    if (options.status)
        answer.output += StatusText::summary(figures);
    if (options.list)
        answer.output += StatusText::fileList(status->fileList(options.listDir));
}
