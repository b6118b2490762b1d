/*
 * Keeps the answers on each connection in the order of its requests: reserve appends a place to
 * the connection's line, and fill stores the answer there and writes from the front as far as
 * places are ready.
 */
#include "admin/AdminReplyQueue.h"

#include <QTcpSocket>

#include <algorithm>

AdminReplyQueue::AdminReplyQueue(QObject *parent) : QObject(parent) {}

AdminReplyQueue::Ticket AdminReplyQueue::reserve(QTcpSocket *socket)
{
    auto [line, added] = lines.try_emplace(socket);
    if (added) {
        // Kept while the connection lives, so that this is connected once per connection
        // and not once per request.
        connect(socket, &QObject::destroyed, this, [this, socket] { lines.erase(socket); });
    }
    // Tickets are counted across all connections, so a late answer for a closed one cannot match a
    // place of a new socket at the same address.
    const Ticket ticket = nextTicket++;
    line->second.push_back(Place{ticket, {}, false});
    return ticket;
}

void AdminReplyQueue::fill(QTcpSocket *socket, Ticket ticket, QByteArray message)
{
    const auto line = lines.find(socket);
    if (line == lines.end())
        return;
    std::deque<Place> &places = line->second;
    const auto place = std::find_if(places.begin(), places.end(),
                                    [ticket](const Place &p) { return p.ticket == ticket; });
    if (place == places.end() || place->ready)
        return;
    place->message = std::move(message);
    place->ready = true;
    // With places 5, 6 and 7 owed, filling 6 writes nothing; filling 5 then writes 5 and 6 and
    // leaves 7. On a socket no longer connected the places are removed unwritten.
    while (!places.empty() && places.front().ready) {
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->write(places.front().message);
        places.pop_front();
    }
}
