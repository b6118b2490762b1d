#include "admin/AdminConnectionBook.h"

#include <algorithm>

AdminConnectionBook::AdminConnectionBook(int maxConnections, int maxPerAddress)
    : maxConnections(maxConnections), maxPerAddress(maxPerAddress)
{
    entries.reserve(std::size_t(std::max(0, maxConnections)));
}

std::vector<AdminConnectionBook::Entry>::iterator
AdminConnectionBook::oldestUnproven(const QHostAddress *peer)
{
    return std::find_if(entries.begin(), entries.end(), [peer](const Entry &entry) {
        return !entry.authorised && (!peer || entry.peer.isEqual(*peer));
    });
}

AdminConnectionBook::Admission AdminConnectionBook::admit(QTcpSocket *socket,
                                                          const QHostAddress &peer)
{
    const bool addressFull =
        std::count_if(entries.begin(), entries.end(), [&peer](const Entry &entry) {
            return entry.peer.isEqual(peer);
        }) >= maxPerAddress;
    Admission admission;
    if (addressFull || size() >= maxConnections) {
        const auto givesWay = oldestUnproven(addressFull ? &peer : nullptr);
        if (givesWay == entries.end())
            return admission;
        admission.givesWay = givesWay->socket;
        entries.erase(givesWay);
    }
    entries.push_back(Entry{socket, peer, false});
    admission.admitted = true;
    return admission;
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
