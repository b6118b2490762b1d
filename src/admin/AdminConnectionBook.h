#pragma once

#include <QHostAddress>

#include <vector>

class QTcpSocket;

// The admin listener's open connections in the order they came, each with its peer's address
// and whether it has shown the token yet; decides whether a newcomer gets a place and which
// connection gives way to it. Holding places costs nothing but a connect(), so a place held by
// a connection that has not proven to be the operator's is given up first: the oldest such
// connection of the newcomer's address when that address holds its share, else the oldest
// such connection of all when every place is taken. Connections that have shown the token
// never give way; a newcomer finds no place only when they hold them all.
class AdminConnectionBook
{
public:
    struct Admission
    {
        bool admitted = false;
        // The connection to close to make room; already out of the book.
        QTcpSocket *givesWay = nullptr;
    };

    AdminConnectionBook(int maxConnections, int maxPerAddress);

    // Takes socket in when there is, or can be made, a place for it.
    Admission admit(QTcpSocket *socket, const QHostAddress &peer);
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

    // The oldest connection that has shown no token, of peer or (none) of all.
    std::vector<Entry>::iterator oldestUnproven(const QHostAddress *peer);

    int maxConnections;
    int maxPerAddress;
    // Oldest first; a few dozen at most.
    std::vector<Entry> entries;
};
