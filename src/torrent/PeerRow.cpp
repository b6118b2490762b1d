/*
 * Flattens libtorrent's description of a peer into plain values for display. The row holds its own
 * copies, so it stays valid once the peer_info is gone. connectionTypeOf reduces the kind of
 * connection to a number and connectionTypeText names that number, so a value added to one needs
 * its case in the other.
 */
#include "torrent/PeerRow.h"

#include <libtorrent/peer_info.hpp>

PeerRow PeerRow::fromPeerInfo(const lt::peer_info &peer, const QString &fileName,
                              const QString &country)
{
    PeerRow row;
    row.address = QString::fromStdString(peer.ip.address().to_string());
    row.fileName = fileName;
    row.country = country;
    row.connectionType = connectionTypeOf(peer);
    row.client = QString::fromStdString(peer.client);
    row.progress = peer.progress;
    row.downloadRate = peer.payload_down_speed;
    row.uploadRate = peer.payload_up_speed;
    row.downloaded = peer.total_download;
    row.uploaded = peer.total_upload;
    return row;
}

const char *PeerRow::connectionTypeText(int connectionType)
{
    switch (connectionType) {
    case 0:
        // The macro only marks the text for the translation tools and yields it unchanged.
        return QT_TRANSLATE_NOOP("OnlineUserDialog", "Standard bittorrent");
    case 1:
        return QT_TRANSLATE_NOOP("OnlineUserDialog", "Web seed");
    case 2:
        return QT_TRANSLATE_NOOP("OnlineUserDialog", "Http seed");
    case 3:
        return QT_TRANSLATE_NOOP("OnlineUserDialog", "Bittorrent utp");
    default:
        return nullptr;
    }
}

int PeerRow::connectionTypeOf(const lt::peer_info &peer)
{
    // The uTP flag counts only for standard BitTorrent; web and HTTP seeds give 1 and 2 whatever
    // their flags say.
    if (peer.connection_type == lt::peer_info::standard_bittorrent)
        return (peer.flags & lt::peer_info::utp_socket) ? 3 : 0;
    if (peer.connection_type == lt::peer_info::web_seed)
        return 1;
    if (peer.connection_type == lt::peer_info::http_seed)
        return 2;
    return -1;
}
