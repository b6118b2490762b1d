// Reads arbitrary text as a magnet link the way the engine opens one (the update client
// opens links taken from a fetched document) and checks that, with the loopback switch on,
// nothing the link names outside this machine survives into the torrent's parameters.
#include "FuzzSupport.h"

#include "torrent/NetworkPolicy.h"
#include "torrent/TorrentLinkText.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

bool allLoopback(const std::vector<std::string> &urls)
{
    for (const std::string &url : urls) {
        if (!isLoopbackUrl(QString::fromStdString(url)))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("VEXO_NETWORK", "loopback");
    silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString uri = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    std::optional<lt::add_torrent_params> params = parseMagnetLink(uri);
    if (!params)
        return 0;
    if (!isMagnetLink(uri))
        std::abort();

    restrictToReachable(*params);
    if (!allLoopback(params->trackers) || !allLoopback(params->url_seeds) ||
        !allLoopback(params->http_seeds) || !params->dht_nodes.empty() ||
        params->trackers.size() != params->tracker_tiers.size())
        std::abort();
    for (const lt::tcp::endpoint &peer : params->peers) {
        if (!peer.address().is_loopback())
            std::abort();
    }
    return 0;
}
