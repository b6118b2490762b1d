#pragma once

#include <libtorrent/fwd.hpp>

#include <chrono>
#include <functional>

// Shutdown gives up when the session stays silent this long with requests outstanding.
constexpr auto kSessionStallLimit = std::chrono::seconds(60);

// Hands the session's alerts to take, which returns whether one answered a request, until
// left (which take counts down) is 0; afterEach runs after every batch of alerts. False when
// no request has been answered for the stall limit: the rest are given up. For the end of
// the session, when nothing else takes its alerts.
bool awaitSessionAnswers(lt::session &session, const int &left,
                         const std::function<bool(lt::alert *)> &take,
                         const std::function<void()> &afterEach = {});
