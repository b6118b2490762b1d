#pragma once

#include <QTcpServer>

#include <chrono>

// The listening socket of the admin listener, keeping what one client can hold bounded
// like the players' server does: a limited number of open connections (newcomers beyond
// it are closed at once), a limited size for each request, and a time limit for a request
// to arrive and for an idle connection. The HTTP handling itself is the server's that
// binds this socket.
class AdminTcpServer : public QTcpServer
{
    Q_OBJECT
public:
    struct Limits
    {
        int maxConnections = 32;
        // Header and body of one request; the dashboard's own requests are a few hundred bytes.
        qint64 maxRequestBytes = 64 * 1024;
        // From the first byte of a request to its answer, and between requests.
        std::chrono::milliseconds requestTimeout{30000};
        std::chrono::milliseconds idleTimeout{120000};
    };

    explicit AdminTcpServer(Limits limits, QObject *parent = nullptr);
    explicit AdminTcpServer(QObject *parent = nullptr) : AdminTcpServer(Limits(), parent) {}

    int openConnections() const { return open; }
    // Connections closed for breaking a limit, since the start.
    quint64 refusedConnections() const { return refused; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    Limits limits;
    int open = 0;
    quint64 refused = 0;
};
