#pragma once

#include "core/CommandAnswer.h"
#include "core/CommandLine.h"
#include "core/SingleInstanceReply.h"

#include <QJsonObject>
#include <QList>
#include <QObject>

class ApplicationUpdate;
class Publisher;
class ServerStatus;

// Carries out the directory actions of a command line in the running copy, the way the
// operator would through the window: --publish as the new-publication page does, --update,
// --remove and --export as the directory menu does. A forwarded exit request ends the
// program.
//
// Actions wait until the publisher has loaded the saved directories, since updating,
// removing or exporting a directory that is not loaded yet would miss it, and publishing it
// again would hash all its files anew. They also wait for the cached tracker list, when told
// to, since torrents created before it is read would carry no tracker.
//
// A forwarded command line gets an answer for the copy that sent it: what was done, where
// the links were written, or why an action was refused; the answer of held-back actions
// goes out when they run. Questions (--status, --list) do not wait for the directories;
// a forwarded --status is answered once the session has passed over its torrents for the
// figures, on a pool thread.
class CommandRunner : public QObject
{
    Q_OBJECT
public:
    // The publisher must outlive the runner.
    explicit CommandRunner(Publisher &publisher, QObject *parent = nullptr);
    ~CommandRunner() override;

    // Runs the actions now, or once the runner is ready; refusals go to the log.
    void run(const CommandLineOptions &options);
    // The same for a forwarded command line: the answer goes to reply.
    void run(const CommandLineOptions &options, const SingleInstanceReply &reply);

    // Where --status and --list read their figures; without it they are refused. Must
    // outlive the runner.
    void setStatus(ServerStatus &status);

    // Holds actions back until the update client has read its cached configuration.
    void waitForConfiguration(ApplicationUpdate &update);

    bool isReady() const { return directoriesReady && configurationReady; }

    // Carries out the actions now and says what was done or why it was refused. For front
    // ends that ask only once isReady() (a dashboard's request).
    CommandAnswer carryOut(const CommandLineOptions &options);

signals:
    // A forwarded command line other than an exit request arrived: a front end that has a
    // hidden window and no other way to bring it back may show it.
    void windowWanted();

public slots:
    // A command line forwarded by another copy (its arguments joined with line feeds), with
    // the way back to the copy that sent it.
    void remoteRequest(const QString &args, const SingleInstanceReply &reply);

private:
    void directoriesLoaded();
    void configurationRead();
    void runPending();
    struct PendingActions
    {
        CommandLineOptions options;
        SingleInstanceReply reply;
        bool forwarded = false;
    };

    void runNow(const PendingActions &actions);
    // The directory actions and the export, without the questions and the exit.
    CommandAnswer carryOutActions(const CommandLineOptions &options);
    // figures: the status figures, when options ask for them.
    void answerQuery(const CommandLineOptions &options, CommandAnswer &answer,
                     const QJsonObject &figures) const;

    Publisher &publisher;
    ServerStatus *status = nullptr;
    bool directoriesReady = false;
    bool configurationReady = true;
    QList<PendingActions> pending;
};
