#pragma once

#include <QHostAddress>

#include <vector>

class QTcpSocket;

// The admin listener's open connections in the order they came, each with its peer's address
// and whether it has shown the token yet: whether a newcomer finds a place, and which
// connections may give way to it. Holding a place costs a client nothing but a connect(), so
// only connections that have not proven to be the operator's ever give way: of the
// newcomer's own address when that address holds its share of the places, else of all when
// every place is taken.
class AdminConnectionBook
{
public:
    AdminConnectionBook(int maxConnections, int maxPerAddress);

    // Whether a newcomer from peer fits without anyone giving way.
    bool hasRoom(const QHostAddress &peer) const;
    // The connections that may give way to a newcomer from peer, oldest first; empty when
    // every one that would have to has shown the token.
    std::vector<QTcpSocket *> mayGiveWay(const QHostAddress &peer) const;
    std::vector<QTcpSocket *> sockets() const;

    void add(QTcpSocket *socket, const QHostAddress &peer);
    void authorise(QTcpSocket *socket);
    // A connection that has gone; nothing when it is not in the book.
    void remove(QTcpSocket *socket);

    int size() const { return int(entries.size()); }

private:
    struct Entry
    {
        QTcpSocket *socket;
        QHostAddress peer;
        bool authorised;
    };

    int fromAddress(const QHostAddress &peer) const;

    int maxConnections;
    int maxPerAddress;
    // Oldest first; a few dozen at most.
    std::vector<Entry> entries;
};
