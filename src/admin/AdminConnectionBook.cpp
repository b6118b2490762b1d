#include "admin/AdminConnectionBook.h"

#include <algorithm>

AdminConnectionBook::AdminConnectionBook(int maxConnections, int maxPerAddress)
    : maxConnections(maxConnections), maxPerAddress(maxPerAddress)
{
    entries.reserve(std::size_t(std::max(0, maxConnections)));
}

int AdminConnectionBook::fromAddress(const QHostAddress &peer) const
{
    return int(std::count_if(entries.begin(), entries.end(),
                             [&peer](const Entry &entry) { return entry.peer.isEqual(peer); }));
}

bool AdminConnectionBook::hasRoom(const QHostAddress &peer) const
{
    return size() < maxConnections && fromAddress(peer) < maxPerAddress;
}

std::vector<QTcpSocket *> AdminConnectionBook::mayGiveWay(const QHostAddress &peer) const
{
    const bool ofPeerOnly = fromAddress(peer) >= maxPerAddress;
    std::vector<QTcpSocket *> candidates;
    for (const Entry &entry : entries) {
        if (!entry.authorised && (!ofPeerOnly || entry.peer.isEqual(peer)))
            candidates.push_back(entry.socket);
    }
    return candidates;
}

std::vector<QTcpSocket *> AdminConnectionBook::sockets() const
{
    std::vector<QTcpSocket *> all;
    all.reserve(entries.size());
    for (const Entry &entry : entries)
        all.push_back(entry.socket);
    return all;
}

void AdminConnectionBook::add(QTcpSocket *socket, const QHostAddress &peer)
{
    entries.push_back(Entry{socket, peer, false});
}

void AdminConnectionBook::authorise(QTcpSocket *socket)
{
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [socket](const Entry &e) { return e.socket == socket; });
    if (entry != entries.end())
        entry->authorised = true;
}

void AdminConnectionBook::remove(QTcpSocket *socket)
{
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [socket](const Entry &e) { return e.socket == socket; }),
                  entries.end());
}
