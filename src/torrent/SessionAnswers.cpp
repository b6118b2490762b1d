/*
 * Pumps session alerts on the calling thread until the caller's count reaches zero or answers stop
 * coming.
 */
#include "torrent/SessionAnswers.h"

#include <libtorrent/alert.hpp>
#include <libtorrent/session.hpp>

#include <vector>

bool awaitSessionAnswers(lt::session &session, const int &left,
                         const std::function<bool(lt::alert *)> &take,
                         const std::function<void()> &afterEach)
{
    auto lastAnswer = std::chrono::steady_clock::now();
    while (left > 0) {
        if (!session.wait_for_alert(lt::seconds(1))) {
            if (std::chrono::steady_clock::now() - lastAnswer > kSessionStallLimit)
                return false;
            continue;
        }
        std::vector<lt::alert *> alerts;
        // The alerts live only until the next pop_alerts, so take must finish with them.
        session.pop_alerts(&alerts);
        for (lt::alert *alert : alerts) {
            if (take(alert))
                lastAnswer = std::chrono::steady_clock::now();
        }
        // This may send more requests and raise left, so it runs before the loop tests it.
        if (afterEach)
            afterEach();
    }
    return true;
}
