#pragma once

#include "common/BigNumber.h"

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <libtorrent/fwd.hpp>

// One connected peer of a movie torrent, as the peer page lists it.
struct PeerRow
{
    QString address;
    // Full path of the movie the peer exchanges.
    QString fileName;
    // Two upper-case ISO 3166 letters; empty when unknown.
    QString country;
    // 0 standard BitTorrent over TCP, 1 web seed, 2 HTTP seed, 3 BitTorrent over uTP;
    // -1 for anything else.
    int connectionType = -1;
    QString client;
    // 0 to 1.
    float progress = 0;
    // Payload rates in bytes per second.
    int downloadRate = 0;
    int uploadRate = 0;
    qint64 downloaded = 0;
    qint64 uploaded = 0;

    static PeerRow fromPeerInfo(const lt::peer_info &peer, const QString &fileName,
                                const QString &country);
    // The page's connection type of a peer: libtorrent keeps the kind of connection and
    // the uTP transport in two separate flags.
    static int connectionTypeOf(const lt::peer_info &peer);
    // The name of a connection type, untranslated (the peer page translates it in the
    // context "OnlineUserDialog"); null for an unknown type.
    static const char *connectionTypeText(int connectionType);
};
