/*
 * Decides which URLs the engine may contact and strips add parameters down to them. Every URL
 * check goes through isReachableUrl, which looks at the host only when the loopback switch is on.
 * restrictToReachable has to filter twice, because trackers and web seeds can sit both in the
 * metainfo and in the parameters themselves.
 */
#include "torrent/NetworkPolicy.h"

#include "common/AppPaths.h"

#include <QHostAddress>
#include <QUrl>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/announce_entry.hpp>
#include <libtorrent/torrent_info.hpp>

#include <algorithm>

namespace {

bool reachable(const std::string &url)
{
    return isReachableUrl(QString::fromStdString(url));
}

template <typename Strings> void keepReachable(Strings &urls)
{
    urls.erase(std::remove_if(urls.begin(), urls.end(),
                              [](const std::string &url) { return !reachable(url); }),
               urls.end());
}

} // namespace

bool isLoopbackUrl(const QString &url)
{
    const QString host = QUrl(url).host();
    // A URL that is malformed or names no host counts as not loopback, so it is dropped under the
    // switch.
    if (host.isEmpty())
        return false;
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Parses numeric addresses only and does no DNS lookup: any other host name gives a null
    // address and is refused, even if it would resolve to this machine.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isReachableUrl(const QString &url)
{
    return !loopbackOnly() || isLoopbackUrl(url);
}

void restrictToReachable(lt::add_torrent_params &params)
{
    if (!loopbackOnly())
        return;

    if (params.ti) {
        // Works on a copy, since the metainfo is shared and other holders must keep their full
        // lists.
        auto ti = std::make_shared<lt::torrent_info>(*params.ti);
        // Copied before clear_trackers empties the list it comes from.
        std::vector<lt::announce_entry> trackers = ti->trackers();
        ti->clear_trackers();
        for (const lt::announce_entry &tracker : trackers) {
            if (reachable(tracker.url))
                ti->add_tracker(tracker.url, tracker.tier);
        }
        std::vector<lt::web_seed_entry> seeds = ti->web_seeds();
        seeds.erase(
            std::remove_if(seeds.begin(), seeds.end(),
                           [](const lt::web_seed_entry &seed) { return !reachable(seed.url); }),
            seeds.end());
        ti->set_web_seeds(std::move(seeds));
        params.ti = std::move(ti);
    }

    std::vector<std::string> trackers;
    std::vector<int> tiers;
    // Trackers and tiers are matched by position, so both are rebuilt together: dropping the first
    // of two trackers with tiers 0 and 1 leaves the second with tier 1. A tracker without a tier
    // gets 0.
    for (std::size_t i = 0; i < params.trackers.size(); ++i) {
        if (!reachable(params.trackers[i]))
            continue;
        trackers.push_back(params.trackers[i]);
        tiers.push_back(i < params.tracker_tiers.size() ? params.tracker_tiers[i] : 0);
    }
    params.trackers = std::move(trackers);
    params.tracker_tiers = std::move(tiers);
    keepReachable(params.url_seeds);
    keepReachable(params.http_seeds);
    params.peers.erase(
        std::remove_if(params.peers.begin(), params.peers.end(),
                       [](const lt::tcp::endpoint &peer) { return !peer.address().is_loopback(); }),
        params.peers.end());
    // Cleared without checking addresses, so nodes on this machine go too.
    params.dht_nodes.clear();
}
