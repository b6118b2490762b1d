#pragma once

#include "core/ChannelDirectory.h"
#include "core/SingleInstanceReply.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// Keeps one copy of the program per user (and per scope, here the application directory) and
// lets later copies hand a text message to the copy that runs, and have an answer back.
//
// The running copy holds a lock file and listens on a local socket; both live in a directory
// of the user's own (see ChannelDirectory), which is refused when another user could reach
// into it. Both ends check who is at the other end of every connection: the running copy
// drops connections of other users unread, and a copy handing over trusts no answer from a
// copy of another user's. A lock left behind by a copy that died is recognised by its
// process id and taken over; so is its socket.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // Copies that share id and scope are one instance.
    explicit SingleInstance(const QString &id, const QString &scope = QString(),
                            QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when another live copy holds the instance. Otherwise this copy takes it (lock and
    // socket) and answers false from then on. May be asked again after a failed send: the
    // other copy may have ended meanwhile. False without taking anything when the channel
    // must not be used: refusal() then says why.
    bool isRunning();
    // True when another live copy holds the instance, like isRunning(), but leaves a free
    // instance free: for a copy that only asks the running copy something and ends either
    // way, so that a copy starting at the same moment is not sent to it.
    bool otherCopyRuns();

    // Hands message to the running copy and waits at most timeout milliseconds for its
    // receipt. False when this copy is itself the running one or nobody answered in time.
    bool sendMessage(const QString &message, int timeout);

    // What became of a message handed over with request().
    enum class Outcome {
        NotDelivered, // nobody took it in time, or this copy is the running one
        Acknowledged, // received, and the running copy closed without an answer
        Answered,
        AnswerTimedOut, // received, but no answer came in time
        Dropped,        // received, and the running copy went away before it answered
        Untrusted,      // the other end is not this user's; nothing was sent (see refusal())
    };
    Q_ENUM(Outcome)
    // Hands message over as sendMessage does, then waits at most answerTimeout
    // milliseconds for the running copy's answer, which is stored in *answer.
    Outcome request(const QString &message, int deliveryTimeout, int answerTimeout,
                    QByteArray *answer);

    // The local socket's full path, for diagnostics.
    QString serverName() const;
    // Why the channel was not used, for the operator: a directory, socket or copy at the
    // other end that is not this user's alone. Empty while the channel is sound.
    // Not logged here: the copy that gives up says it once, in its own words.
    QString refusal() const { return refusalText; }

signals:
    void messageReceived(const QString &message);
    // Sent right after messageReceived with the way back to the sender. A reply that nobody
    // keeps closes the connection: the sender sees a receipt without an answer.
    void requestReceived(const QString &message, const SingleInstanceReply &reply);

private:
    void listen();
    void acceptConnections();
    void readMessage(QLocalSocket *socket);
    // Connects, writes the message and waits for its receipt.
    Outcome deliver(QLocalSocket &socket, const QString &message, int timeout);
    // False, with refusal() set, when the channel directory must not be used.
    bool channelIsSound();

    ChannelDirectory channel;
    QString baseName;
    QString refusalText;
    std::unique_ptr<QLockFile> lockFile;
    QLocalServer *server = nullptr;
};
