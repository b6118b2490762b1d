#pragma once

#include <QByteArray>

#include <memory>

class QLocalSocket;

// The way back to a copy that handed a message over: the running copy answers once, at
// once or later (an action held back until the directories are loaded). Copies of a reply
// share one connection; when the last copy goes unanswered the connection is closed, which
// the sender takes as a receipt without an answer. A reply whose sender has gone, or a
// default-constructed one, swallows its answer.
class SingleInstanceReply
{
public:
    SingleInstanceReply();
    // Takes over the connection of a message that was received and acknowledged.
    explicit SingleInstanceReply(QLocalSocket *socket);

    // True while the sender still waits for an answer.
    bool isOpen() const;
    // Sends the answer (framed like the message) and closes the connection; later calls do
    // nothing.
    void send(const QByteArray &answer) const;

private:
    class Connection;
    std::shared_ptr<Connection> connection;
};
