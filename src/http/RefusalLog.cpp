#include "http/RefusalLog.h"

#include <boost/asio/post.hpp>

RefusalLog::RefusalLog(boost::asio::io_context &ioContext, Writer writer)
    : context(ioContext), writer(std::move(writer)), timer(ioContext)
{
}

RefusalLog::~RefusalLog() = default;

void RefusalLog::add(Reason reason, quint64 count)
{
    if (!context.get_executor().running_in_this_thread()) {
        // Never run once the loop has stopped, which is before the log goes.
        boost::asio::post(context, [this, reason, count] { add(reason, count); });
        return;
    }
    Line &line = lines[reason];
    line.pending += count;
    const Clock::time_point now = Clock::now();
    if (!line.everWritten || now - line.written >= interval)
        write(reason, now);
    else
        schedule(line.written + interval);
}

void RefusalLog::flush()
{
    timer.cancel();
    timerPending = false;
    const Clock::time_point now = Clock::now();
    for (int reason = 0; reason < reasonCount; ++reason) {
        if (lines[reason].pending > 0)
            write(Reason(reason), now);
    }
}

void RefusalLog::write(Reason reason, Clock::time_point now)
{
    Line &line = lines[reason];
    const quint64 count = line.pending;
    // Cleared before the writer runs, so that a count added from within it is kept for the next
    // report.
    line.pending = 0;
    line.written = now;
    line.everWritten = true;
    writer(reason, count);
}

void RefusalLog::writeDue()
{
    const Clock::time_point now = Clock::now();
    for (int reason = 0; reason < reasonCount; ++reason) {
        const Line &line = lines[reason];
        if (line.pending == 0)
            continue;
        if (now - line.written >= interval)
            write(Reason(reason), now);
        else
            schedule(line.written + interval);
    }
}

void RefusalLog::schedule(Clock::time_point due)
{
    // One timer serves every reason: it is set for the earliest report due.
    if (timerPending && timer.expiry() <= due)
        return;
    timer.expires_at(due);
    timerPending = true;
    timer.async_wait([this](const boost::system::error_code &ec) {
        // A wait replaced by an earlier one, or cancelled at the server's stop.
        if (ec)
            return;
        // Cleared first: schedule would otherwise take the expired time for an earlier report and
        // set no new wait.
        timerPending = false;
        writeDue();
    });
}
