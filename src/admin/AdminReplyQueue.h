#pragma once

#include <QByteArray>
#include <QObject>

#include <deque>
#include <unordered_map>

class QTcpSocket;

// The answers of the admin listener's connections, each written once it is ready but
// never before the answers to the requests that came earlier on the same connection. Most
// answers are ready at once; the status figures only once the session has handed over
// what changed before the question, and a client may send its next request before that.
class AdminReplyQueue : public QObject
{
    Q_OBJECT
public:
    using Ticket = quint64;

    explicit AdminReplyQueue(QObject *parent = nullptr);

    // A place for the answer to the request that just came on socket, behind the answers
    // still owed on it.
    Ticket reserve(QTcpSocket *socket);
    // The answer for that place: written at once when nothing before it is still owed,
    // otherwise as soon as everything before it is. Dropped when the connection has gone.
    void fill(QTcpSocket *socket, Ticket ticket, QByteArray message);

private:
    struct Place
    {
        Ticket ticket = 0;
        QByteArray message;
        bool ready = false;
    };

    // The places of each open connection, oldest first; a connection's entry goes with it.
    std::unordered_map<QTcpSocket *, std::deque<Place>> lines;
    Ticket nextTicket = 1;
};
