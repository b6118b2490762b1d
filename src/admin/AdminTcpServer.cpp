#include "admin/AdminTcpServer.h"

#include "admin/AdminLog.h"

#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

AdminTcpServer::AdminTcpServer(Limits limits, QObject *parent)
    : QTcpServer(parent), limits(limits), book(limits.maxConnections, limits.maxPerAddress)
{
}

namespace {

enum class Backlog { None, Unread, PeerClosed };

// What the client of socket has sent that nobody has read yet, seen without taking it.
Backlog backlogOf(QTcpSocket &socket)
{
    if (socket.bytesAvailable() > 0)
        return Backlog::Unread;
    char byte = 0;
    const ssize_t peeked =
        ::recv(int(socket.socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0)
        return Backlog::Unread;
    return peeked == 0 ? Backlog::PeerClosed : Backlog::None;
}

} // namespace

bool AdminTcpServer::listenOn(const QHostAddress &address, quint16 port)
{
    if (!listen(address, port))
        return false;
    // QTcpServer's own taking of connections stays off; this notifier does it instead.
    pauseAccepting();
    waiting = new QSocketNotifier(socketDescriptor(), QSocketNotifier::Read, this);
    connect(waiting, &QSocketNotifier::activated, this, &AdminTcpServer::acceptSome);
    return true;
}

QTcpSocket *AdminTcpServer::nextPendingConnection()
{
    QTcpSocket *socket = QTcpServer::nextPendingConnection();
    // QTcpServer turns its own taking of connections back on here.
    if (waiting)
        pauseAccepting();
    return socket;
}

void AdminTcpServer::acceptSome()
{
    // The rest wait for the next pass of the event loop, after the reads that are due.
    constexpr int perPass = 4;
    for (int i = 0; i < perPass; ++i) {
        const int descriptor =
            ::accept4(int(socketDescriptor()), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor < 0) {
            if (errno == EMFILE || errno == ENFILE) {
                // Out of descriptors: try again a little later instead of at once.
                waiting->setEnabled(false);
                QTimer::singleShot(100, waiting,
                                   [notifier = waiting] { notifier->setEnabled(true); });
            }
            if (errno != ECONNABORTED)
                return;
            continue;
        }
        incomingConnection(descriptor);
        emit newConnection();
    }
}

void AdminTcpServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    const QHostAddress peer = socket->peerAddress();
    if (crowded && book.size() <= limits.maxConnections / 2)
        crowded = false;
    if (!book.hasRoom(peer) && !makeRoom(peer)) {
        // Every place it could have is held by connections that have shown the token.
        ++refused;
        noteCrowd(peer);
        socket->abort();
        socket->deleteLater();
        return;
    }
    book.add(socket, peer);
    // Out of the book however it ends; one that gave way is out already.
    connect(socket, &QObject::destroyed, this, [this, socket] { book.remove(socket); });
    watch(socket);
    // QTcpServer announces it with newConnection once this returns.
    addPendingConnection(socket);
}

bool AdminTcpServer::makeRoom(const QHostAddress &peer)
{
    // Connections whose clients have hung up hold no place: their sockets would only learn
    // it at their next read, and a client that comes back at once finds its own places
    // still taken. Anything still to be written goes out first.
    for (QTcpSocket *socket : book.sockets()) {
        if (backlogOf(*socket) == Backlog::PeerClosed) {
            book.remove(socket);
            socket->disconnectFromHost();
        }
    }
    if (book.hasRoom(peer))
        return true;
    // Connections are taken in a burst before any of them is read: one whose request has
    // come but is not read yet may well carry the token, and does not give way. While only
    // such connections could, newcomers are turned away; that lasts until the burst has been
    // read, since a client cannot keep its bytes unread.
    const std::vector<QTcpSocket *> candidates = book.mayGiveWay(peer);
    const auto givesWay = std::find_if(candidates.begin(), candidates.end(), [](QTcpSocket *s) {
        return backlogOf(*s) == Backlog::None;
    });
    if (givesWay == candidates.end())
        return false;
    QTcpSocket *closed = *givesWay;
    ++refused;
    noteCrowd(peer);
    book.remove(closed);
    closed->abort();
    return true;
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

void AdminTcpServer::noteCrowd(const QHostAddress &newcomer)
{
    if (crowded)
        return;
    crowded = true;
    qCWarning(lcAdmin).noquote()
        << QStringLiteral("The admin listener is crowded (%1 connections, a connection from %2): "
                          "connections that have shown no token are closed to make room")
               .arg(book.size())
               .arg(newcomer.toString());
}
