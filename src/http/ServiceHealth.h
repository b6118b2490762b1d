#pragma once

#include <atomic>
#include <chrono>

// Whether the server is fit to take players, as the health check tells a balancer: not
// while the published catalogue is still loading, then yes until a shutdown begins. Also
// counts the answers under way, so that a shutdown can give them time to finish. Shared by
// the server's owner (which moves the state on) and every connection (which reads it and
// counts its answer); safe from any thread.
class ServiceHealth
{
public:
    enum class State { Loading, Ready, Draining };

    explicit ServiceHealth(State initial = State::Ready) : current(initial) {}
    ServiceHealth(const ServiceHealth &) = delete;
    ServiceHealth &operator=(const ServiceHealth &) = delete;

    State state() const { return current.load(); }
    // Loading ends; a shutdown that has begun stays.
    void setReady();
    // From now on the health check fails and new requests are turned away.
    void beginDrain();

    void answerStarted() { ++inFlight; }
    void answerEnded() { --inFlight; }
    int answersInFlight() const { return inFlight.load(); }

    // Waits until no answer is under way or the deadline has passed; true when none is.
    bool waitForAnswers(std::chrono::steady_clock::time_point deadline) const;

private:
    std::atomic<State> current;
    std::atomic<int> inFlight{0};
};
