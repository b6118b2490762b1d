#pragma once

#include "admin/AdminConnectionBook.h"

#include <QTcpServer>

class QSocketNotifier;

#include <chrono>

// The listening socket of the admin listener, keeping what clients without the token can
// hold bounded, so that the operator always gets in: a limited number of open connections
// and of connections from one address (at either limit the oldest connection that has not
// shown the token is closed to make room for a newcomer), a short time for a new connection
// to send its first byte, a limited size for each request, and a time limit for a request to
// arrive and for an idle connection. The HTTP handling itself is the server's that binds
// this socket; it tells which connections have shown the token.
class AdminTcpServer : public QTcpServer
{
    Q_OBJECT
public:
    struct Limits
    {
        int maxConnections = 32;
        // Half the places: a browser opens six connections at most to one server, a script
        // a few more; the other half stays for other addresses.
        int maxPerAddress = 16;
        // Header and body of one request; the dashboard's own requests are a few hundred bytes.
        qint64 maxRequestBytes = 64 * 1024;
        // From the connection to its first byte: a client that means to ask sends at once.
        std::chrono::milliseconds firstByteTimeout{5000};
        // From the first byte of a request to its answer, and between requests.
        std::chrono::milliseconds requestTimeout{30000};
        std::chrono::milliseconds idleTimeout{120000};
    };

    explicit AdminTcpServer(Limits limits, QObject *parent = nullptr);
    explicit AdminTcpServer(QObject *parent = nullptr) : AdminTcpServer(Limits(), parent) {}

    // QTcpServer::listen, with connections taken a few at a time between the reads of those
    // already open: QTcpServer takes every waiting connection before it reads any, so a
    // crowd that connects faster than it is closed would keep every request from being read.
    bool listenOn(const QHostAddress &address, quint16 port);

    // The connection of socket has shown the token: it no longer gives way to newcomers.
    void authorise(QTcpSocket *socket) { book.authorise(socket); }

    QTcpSocket *nextPendingConnection() override;

    int openConnections() const { return book.size(); }
    // Connections closed for breaking a limit or to make room, since the start.
    quint64 refusedConnections() const { return refused; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    // Frees a place for a newcomer from peer: false when every connection that would have
    // to give way has shown the token.
    bool makeRoom(const QHostAddress &peer);
    // Takes the connections waiting on the listening socket, a few of them.
    void acceptSome();
    void watch(QTcpSocket *socket);
    // Says once, until the crowd has thinned out, that connections are closed to make room.
    void noteCrowd(const QHostAddress &newcomer);

    Limits limits;
    AdminConnectionBook book;
    QSocketNotifier *waiting = nullptr;
    quint64 refused = 0;
    bool crowded = false;
};
