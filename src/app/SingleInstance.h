#pragma once

#include "app/SingleInstanceReply.h"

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
// The running copy holds a lock file and listens on a local socket that only its own user
// may connect to; both live in the user's runtime directory (XDG_RUNTIME_DIR, else the
// temporary directory) and carry the user id in their names. A lock left behind by a copy
// that died is recognised by its process id and taken over; so is its socket.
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
    // other copy may have ended meanwhile.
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
    };
    Q_ENUM(Outcome)
    // Hands message over as sendMessage does, then waits at most answerTimeout
    // milliseconds for the running copy's answer, which is stored in *answer.
    Outcome request(const QString &message, int deliveryTimeout, int answerTimeout,
                    QByteArray *answer);

    // The local socket's full path, for diagnostics.
    QString serverName() const;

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
    bool deliver(QLocalSocket &socket, const QString &message, int timeout);

    QString baseName;
    std::unique_ptr<QLockFile> lockFile;
    QLocalServer *server = nullptr;
};
