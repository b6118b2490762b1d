/*
 * Sends one length-prefixed answer over a local socket and disconnects. Copies of a reply share
 * one Connection, so the first send, or the end of the last copy, closes it for them all.
 */
#include "core/SingleInstanceReply.h"

#include <QDataStream>
#include <QLocalSocket>
#include <QPointer>

class SingleInstanceReply::Connection
{
public:
    explicit Connection(QLocalSocket *socket) : socket(socket) {}
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection() { close(); }

    bool isOpen() const { return socket && socket->state() == QLocalSocket::ConnectedState; }

    void send(const QByteArray &answer)
    {
        if (!isOpen())
            return;
        QByteArray frame;
        // QDataStream writes the length as four big-endian bytes, so a 5-byte answer makes a
        // 9-byte frame that begins 00 00 00 05.
        QDataStream(&frame, QIODevice::WriteOnly) << quint32(answer.size());
        frame += answer;
        socket->write(frame);
        // The running copy may quit right after answering an exit request: the answer must
        // be out before the event loop ends.
        socket->flush();
        close();
    }

    void close()
    {
        if (socket)
            socket->disconnectFromServer();
        // With the pointer cleared isOpen() is false, so a second send() writes nothing and the
        // destructor's close() has nothing left to do.
        socket.clear();
    }

private:
    QPointer<QLocalSocket> socket;
};

SingleInstanceReply::SingleInstanceReply() = default;

SingleInstanceReply::SingleInstanceReply(QLocalSocket *socket)
    : connection(std::make_shared<Connection>(socket))
{
}

bool SingleInstanceReply::isOpen() const
{
    return connection && connection->isOpen();
}

void SingleInstanceReply::send(const QByteArray &answer) const
{
    if (connection)
        connection->send(answer);
}
