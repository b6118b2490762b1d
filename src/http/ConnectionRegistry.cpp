/*
 * Keeps the connection counts and the two ordered lists from which makeRoom picks what to close.
 * add enters a connection; its Entry then moves itself in and out of the lists, and remove ends
 * it, called by leave or by makeRoom. Counts, lists and entry flags change only under the
 * registry's mutex, and the chosen connections are closed after it is released. Entries hold the
 * registry weakly, so a call on one changes nothing once the registry is gone.
 */
#include "http/ConnectionRegistry.h"

#include "http/RefusalLog.h"
#include "http/TcpConnectionBase.h"

#include <boost/asio/post.hpp>

#include <atomic>
#include <functional>
#include <string_view>
#include <vector>

// Leaving the waiting list and reading counted under one lock settles the race with makeRoom:
// either the connection is off the list before it can be picked there, or counted is already false
// and the caller learns that it must not answer.
bool ConnectionRegistry::Entry::requestReceived()
{
    const auto books = registry.lock();
    if (!books)
        return true;
    const std::lock_guard<std::mutex> lock(books->mutex);
    books->stopWaiting(*this);
    return counted;
}

void ConnectionRegistry::Entry::requestTimedOut()
{
    if (const auto books = registry.lock())
        books->refusals.add(RefusalLog::RequestTimeout);
}

void ConnectionRegistry::Entry::requestWaits()
{
    const auto books = registry.lock();
    if (!books)
        return;
    const std::lock_guard<std::mutex> lock(books->mutex);
    // An entry that makeRoom has taken out must not get back into the list. A second insertion
    // would overwrite waitingAt, and stopWaiting could no longer erase the first element.
    if (!counted || waiting)
        return;
    waitingAt = books->waiting.insert(books->waiting.end(), connection);
    waiting = true;
}

void ConnectionRegistry::Entry::answerStalled()
{
    const auto books = registry.lock();
    if (!books)
        return;
    const std::lock_guard<std::mutex> lock(books->mutex);
    if (!counted || stalled)
        return;
    // The time is read under the lock, so the list stays sorted by it; makeRoom relies on this to
    // stop at the first answer that stalled too recently.
    stalledAt = books->stalled.insert(books->stalled.end(), {Clock::now(), connection});
    stalled = true;
}

void ConnectionRegistry::Entry::answerMoved()
{
    if (const auto books = registry.lock()) {
        const std::lock_guard<std::mutex> lock(books->mutex);
        books->stopStalling(*this);
    }
}

void ConnectionRegistry::Entry::answerTimedOut()
{
    if (const auto books = registry.lock())
        books->refusals.add(RefusalLog::SendTimeout);
}

void ConnectionRegistry::Entry::leave()
{
    if (const auto books = registry.lock()) {
        const std::lock_guard<std::mutex> lock(books->mutex);
        books->remove(*this);
    }
    // With the pointer dropped, a later call, such as the one from the destructor, does nothing.
    registry.reset();
}

std::size_t ConnectionRegistry::AddressHash::operator()(const Address &address) const
{
    if (address.is_v4())
        return std::hash<unsigned int>()(address.to_v4().to_uint());
    // Only the 16 address bytes are hashed: IPv6 addresses that differ just in their scope get the
    // same hash and are told apart by comparison.
    const auto bytes = address.to_v6().to_bytes();
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

ConnectionRegistry::ConnectionRegistry(RefusalLog &log) : refusals(log) {}

ConnectionRegistry::~ConnectionRegistry() = default;

void ConnectionRegistry::add(TcpConnectionBase &connection, const Address &address)
{
    Entry &entry = connection.registryEntry();
    // Ends any earlier registration. It has to come before the lock below, because leave takes the
    // mutex of the registry it was in, which may be this one.
    entry.leave();
    entry.registry = weak_from_this();
    const std::lock_guard<std::mutex> lock(mutex);
    // An existing count is left as it is: a third connection from an address finds 2 and makes it
    // 3.
    entry.address = &*perAddress.try_emplace(address, 0).first;
    ++entry.address->second;
    entry.connection = connection.weak_from_this();
    entry.counted = true;
    ++open;
}

int ConnectionRegistry::openCount() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return open;
}

int ConnectionRegistry::countFrom(const Address &address) const
{
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = perAddress.find(address);
    return found == perAddress.end() ? 0 : found->second;
}

ConnectionRegistry::Closed ConnectionRegistry::makeRoom(int count, Clock::duration stalledFor,
                                                        std::function<void()> allClosed)
{
    // Declared outside the locked block because it may end up with the last reference to a
    // connection: destroying that inside would run leave, which waits for the same mutex.
    std::vector<std::shared_ptr<TcpConnectionBase>> chosen;
    int stalledChosen = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // One that is being destroyed takes itself out of the books once it has the lock.
        for (auto at = waiting.begin(); at != waiting.end() && int(chosen.size()) < count;) {
            std::shared_ptr<TcpConnectionBase> connection = at->lock();
            // Step on first: remove erases the element of this connection and would leave the
            // iterator invalid.
            ++at;
            if (!connection)
                continue;
            remove(connection->registryEntry());
            chosen.push_back(std::move(connection));
        }
        const Clock::time_point stalledBefore = Clock::now() - stalledFor;
        for (auto at = stalled.begin();
             at != stalled.end() && at->since <= stalledBefore && int(chosen.size()) < count;) {
            std::shared_ptr<TcpConnectionBase> connection = at->connection.lock();
            ++at;
            if (!connection)
                continue;
            remove(connection->registryEntry());
            chosen.push_back(std::move(connection));
            ++stalledChosen;
        }
    }
    const int closed = int(chosen.size());
    // A stalled answer is reset: its client would not take what the system still holds for
    // it. Those of other loops are handed over whole, so that each is also destroyed on its
    // own loop, where its timers live.
    const auto end = [](TcpConnectionBase &connection, bool stalledAnswer) {
        if (stalledAnswer)
            connection.abort();
        else
            connection.close();
    };
    std::vector<std::pair<std::shared_ptr<TcpConnectionBase>, bool>> elsewhere;
    for (int i = 0; i < closed; ++i) {
        std::shared_ptr<TcpConnectionBase> &connection = chosen[std::size_t(i)];
        // Stalled answers were appended last: with 5 chosen, 2 of them stalled, indexes 3 and 4
        // are the stalled ones.
        const bool stalledAnswer = i >= closed - stalledChosen;
        if (connection->ioContext().get_executor().running_in_this_thread())
            end(*connection, stalledAnswer);
        else
            elsewhere.emplace_back(std::move(connection), stalledAnswer);
    }
    if (elsewhere.empty())
        return {closed, stalledChosen, false};
    // Shared by the handlers on all loops. The atomic countdown lets just one of them see 0, and
    // that one calls allClosed.
    auto left = std::make_shared<std::atomic<int>>(int(elsewhere.size()));
    auto done = std::make_shared<std::function<void()>>(std::move(allClosed));
    for (auto &[connection, stalledAnswer] : elsewhere) {
        // Fetched before the pointer is moved into the handler, which leaves connection empty
        // here.
        boost::asio::io_context &owner = connection->ioContext();
        boost::asio::post(owner, [connection = std::move(connection), stalledAnswer = stalledAnswer,
                                  left, done, end] {
            end(*connection, stalledAnswer);
            if (--*left == 0 && *done)
                (*done)();
        });
    }
    return {closed, stalledChosen, true};
}

void ConnectionRegistry::stopWaiting(Entry &entry)
{
    if (!entry.waiting)
        return;
    waiting.erase(entry.waitingAt);
    entry.waiting = false;
}

void ConnectionRegistry::stopStalling(Entry &entry)
{
    if (!entry.stalled)
        return;
    stalled.erase(entry.stalledAt);
    entry.stalled = false;
}

void ConnectionRegistry::remove(Entry &entry)
{
    // A connection chosen by makeRoom comes here again through leave; the flag keeps open and the
    // address count from falling twice.
    if (!entry.counted)
        return;
    stopWaiting(entry);
    stopStalling(entry);
    // An address without connections leaves the table, so that the table is as large as
    // the number of addresses connected now, not of all that ever connected.
    if (entry.address && --entry.address->second == 0) {
        // Copied so that erase is not handed a reference into the element it destroys.
        const Address key = entry.address->first;
        perAddress.erase(key);
    }
    entry.address = nullptr;
    entry.counted = false;
    --open;
}
