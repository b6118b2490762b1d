#include "admin/AdminTcpServer.h"

#include <QDebug>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

AdminTcpServer::AdminTcpServer(Limits limits, QObject *parent) : QTcpServer(parent), limits(limits)
{
}

void AdminTcpServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    if (open >= limits.maxConnections) {
        ++refused;
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++open;
    connect(socket, &QObject::destroyed, this, [this] { --open; });

    // Bytes received since the last answer went out, and the clock of the request under way.
    auto pending = std::make_shared<qint64>(0);
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    deadline->setInterval(limits.idleTimeout);
    deadline->start();
    connect(deadline, &QTimer::timeout, socket, [this, socket] {
        ++refused;
        socket->abort();
    });
    // Connected before the HTTP server takes the socket, so this sees each read first.
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pending, deadline] {
        if (*pending == 0)
            deadline->start(int(limits.requestTimeout.count()));
        *pending += socket->bytesAvailable();
        if (*pending > limits.maxRequestBytes) {
            ++refused;
            qWarning().noquote() << "Admin request from" << socket->peerAddress().toString()
                                 << "is too large; the connection is closed";
            socket->abort();
        }
    });
    connect(socket, &QTcpSocket::bytesWritten, socket, [this, pending, deadline](qint64) {
        *pending = 0;
        deadline->start(int(limits.idleTimeout.count()));
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // QTcpServer announces it with newConnection once this returns.
    addPendingConnection(socket);
}
