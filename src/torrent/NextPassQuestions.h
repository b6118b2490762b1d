#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Questions answered by a pass over the session that starts after they were asked: one asked
// while a pass is under way may concern a torrent that pass has already gone past, so it
// waits for the next one. Every question of one pass shares its result. A question whose
// pass ends with the session is not answered.
template <typename Result> class NextPassQuestions
{
public:
    using Receiver = std::function<void(const Result &)>;
    // Starts a pass that hands its result to the receiver given; false while one is under
    // way.
    using Start = std::function<bool(Receiver)>;

    NextPassQuestions(Start start, std::function<bool()> running)
        : start(std::move(start)), running(std::move(running))
    {
    }

    void ask(Receiver receiver)
    {
        questions.push_back(std::move(receiver));
        if (!running())
            next();
    }

private:
    void next()
    {
        // The questions asked so far are this pass's; they go with it if the session ends.
        auto taken = std::make_shared<std::vector<Receiver>>(std::move(questions));
        questions.clear();
        start([this, taken](const Result &result) {
            for (const Receiver &receiver : *taken)
                receiver(result);
            if (!questions.empty() && !running())
                next();
        });
    }

    Start start;
    std::function<bool()> running;
    std::vector<Receiver> questions;
};
