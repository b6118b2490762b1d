#include "admin/AdminTcpServer.h"

#include "admin/AdminLog.h"

#include <QTcpSocket>
#include <QTimer>

#include <memory>

AdminTcpServer::AdminTcpServer(Limits limits, QObject *parent)
    : QTcpServer(parent), limits(limits), book(limits.maxConnections, limits.maxPerAddress)
{
}

void AdminTcpServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    if (crowded && book.size() <= limits.maxConnections / 2)
        crowded = false;
    const AdminConnectionBook::Admission admission = book.admit(socket, socket->peerAddress());
    if (!admission.admitted) {
        // Every place is held by connections that have shown the token.
        ++refused;
        noteCrowd(*socket);
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (admission.givesWay) {
        ++refused;
        noteCrowd(*socket);
        admission.givesWay->abort();
    }
    // Out of the book however it ends; a connection that gave way is out already.
    connect(socket, &QObject::destroyed, this, [this, socket] { book.remove(socket); });
    watch(socket);
    // QTcpServer announces it with newConnection once this returns.
    addPendingConnection(socket);
}

void AdminTcpServer::watch(QTcpSocket *socket)
{
    // Bytes received since the last answer went out, and the clock of the request under way.
    auto pending = std::make_shared<qint64>(0);
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    deadline->setInterval(limits.firstByteTimeout);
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
            qCWarning(lcAdmin).noquote() << "Admin request from" << socket->peerAddress().toString()
                                         << "is too large; the connection is closed";
            socket->abort();
        }
    });
    connect(socket, &QTcpSocket::bytesWritten, socket, [this, pending, deadline](qint64) {
        *pending = 0;
        deadline->start(int(limits.idleTimeout.count()));
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void AdminTcpServer::noteCrowd(const QTcpSocket &newcomer)
{
    if (crowded)
        return;
    crowded = true;
    qCWarning(lcAdmin).noquote()
        << QStringLiteral("The admin listener is crowded (%1 connections, a connection from %2): "
                          "connections that have shown no token are closed to make room")
               .arg(book.size())
               .arg(newcomer.peerAddress().toString());
}
