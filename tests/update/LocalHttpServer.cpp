/*
 * Serves the tests one stored status and body over loopback, driven by the event loop. Each
 * connection gathers bytes until the blank line that ends the headers, keeps them as the last
 * request, and is then answered and closed. The stored response is read at that moment, so
 * setResponse() affects requests completed after it.
 */
#include "LocalHttpServer.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <memory>

LocalHttpServer::LocalHttpServer(QObject *parent) : QTcpServer(parent)
{
    // Port 0 lets the system pick a free port, which url() then reports.
    listen(QHostAddress::LocalHost, 0);
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // Headers may arrive in several reads, so each connection needs a buffer that outlives
            // a single call.
            auto request = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, request] {
                request->append(socket->readAll());
                if (!request->contains("\r\n\r\n"))
                    return;
                last = *request;
                request->clear();
                answer(socket);
            });
        }
    });
}

void LocalHttpServer::setResponse(int newStatus, const QByteArray &newBody)
{
    status = newStatus;
    body = newBody;
}

QUrl LocalHttpServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path));
}

void LocalHttpServer::answer(QTcpSocket *socket)
{
    // Counted before the reply is written, so a client that has its answer is already included.
    ++requests;
    const QByteArray reason = status == 200 ? "OK" : "Error";
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                  "\r\nContent-Type: application/xml\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    // Closes only after the pending data has been written.
    socket->disconnectFromHost();
}
