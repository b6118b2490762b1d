#pragma once

#include <QtGlobal>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <functional>

// Counts the connections the server refuses or drops, by reason, and reports each reason
// to the operator at most once a second with the number of connections since its last
// report. Under attack a line per connection would flood the log and cost more than the
// connection itself. The first occurrence after a quiet second is reported at once. It
// lives on the accepting thread's I/O loop; what other threads add is handed to that loop.
class RefusalLog
{
public:
    enum Reason {
        OutOfDescriptors, // accepting failed: the process has no descriptor left
        AddressLimit,     // the client's address already holds its share of connections
        ServerFull,       // the ceiling was reached and every connection is being answered
        MadeRoom,         // a connection still waiting for its request was closed for a new one
        RequestTimeout,   // the request was not complete within its time
        Reclaimed,        // an answer the client had stopped taking was closed for a new one
        SendTimeout,      // the client took nothing of its answer for the send timeout
    };
    static constexpr int reasonCount = SendTimeout + 1;
    static constexpr std::chrono::seconds interval{1};

    // Writes one report line: the reason and how many connections it concerns.
    using Writer = std::function<void(Reason reason, quint64 count)>;

    RefusalLog(boost::asio::io_context &ioContext, Writer writer);
    RefusalLog(const RefusalLog &) = delete;
    RefusalLog &operator=(const RefusalLog &) = delete;
    ~RefusalLog();

    void add(Reason reason, quint64 count = 1);

    // Reports everything still pending now, due or not; for the server's stop.
    void flush();

private:
    using Clock = std::chrono::steady_clock;

    struct Line
    {
        quint64 pending = 0;
        Clock::time_point written;
        bool everWritten = false;
    };

    void write(Reason reason, Clock::time_point now);
    void writeDue();
    void schedule(Clock::time_point due);

    boost::asio::io_context &context;
    Writer writer;
    std::array<Line, reasonCount> lines;
    boost::asio::steady_timer timer;
    bool timerPending = false;
};
