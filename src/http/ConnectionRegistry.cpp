/*
 * Enters each accepted connection in three records: the count of its address, the list of those
 * waiting for a request, and the open total. The connection owns an Entry that remembers its
 * places and reports back: a complete request ends the waiting, and leaving undoes the rest. The
 * Entry holds the registry weakly, so either of the two may go first.
 */
#include "http/ConnectionRegistry.h"

#include "http/RefusalLog.h"
#include "http/TcpConnectionBase.h"

#include <functional>
#include <string_view>

void ConnectionRegistry::Entry::requestReceived()
{
    if (const auto books = registry.lock())
        books->stopWaiting(*this);
}

void ConnectionRegistry::Entry::requestTimedOut()
{
    if (const auto books = registry.lock())
        books->refusals.add(RefusalLog::RequestTimeout);
}

void ConnectionRegistry::Entry::leave()
{
    if (const auto books = registry.lock())
        books->remove(*this);
    // With the link gone, a second leave(), such as the destructor's after a close, changes no
    // count.
    registry.reset();
}

std::size_t ConnectionRegistry::AddressHash::operator()(const Address &address) const
{
    if (address.is_v4())
        return std::hash<unsigned int>()(address.to_v4().to_uint());
    const auto bytes = address.to_v6().to_bytes();
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

ConnectionRegistry::ConnectionRegistry(RefusalLog &log) : refusals(log) {}

ConnectionRegistry::~ConnectionRegistry() = default;

void ConnectionRegistry::add(TcpConnectionBase &connection, const Address &address)
{
    Entry &entry = connection.registryEntry();
    // A connection entered before leaves its old place first, so it is not counted twice.
    entry.leave();
    entry.registry = weak_from_this();
    entry.address = &*perAddress.try_emplace(address, 0).first;
    ++entry.address->second;
    // New connections join at the back, which keeps the longest-waiting one at the front for
    // closeOldestWaiting.
    entry.waitingAt = waiting.insert(waiting.end(), &connection);
    entry.waiting = true;
    ++open;
}

int ConnectionRegistry::countFrom(const Address &address) const
{
    const auto found = perAddress.find(address);
    return found == perAddress.end() ? 0 : found->second;
}

int ConnectionRegistry::closeOldestWaiting(int count)
{
    int closed = 0;
    while (closed < count && !waiting.empty()) {
        // Closing takes the connection out of the list.
        waiting.front()->close();
        ++closed;
    }
    return closed;
}

void ConnectionRegistry::stopWaiting(Entry &entry)
{
    if (!entry.waiting)
        return;
    waiting.erase(entry.waitingAt);
    entry.waiting = false;
}

void ConnectionRegistry::remove(Entry &entry)
{
    stopWaiting(entry);
    // An address without connections leaves the table, so that the table is as large as
    // the number of addresses connected now, not of all that ever connected.
    if (entry.address && --entry.address->second == 0) {
        // The key is copied because a reference would point into the element being erased.
        const Address key = entry.address->first;
        perAddress.erase(key);
    }
    entry.address = nullptr;
    --open;
}
