#include "http/ServiceHealth.h"

#include <thread>

void ServiceHealth::setReady()
{
    State expected = State::Loading;
    current.compare_exchange_strong(expected, State::Ready);
}

void ServiceHealth::beginDrain()
{
    current = State::Draining;
}

bool ServiceHealth::waitForAnswers(std::chrono::steady_clock::time_point deadline) const
{
    // Only a shutdown waits here, once: a short poll costs nothing worth a condition.
    constexpr std::chrono::milliseconds poll{20};
    while (answersInFlight() > 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}
