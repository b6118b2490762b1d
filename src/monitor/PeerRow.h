#pragma once

#include "common/BigNumber.h"

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <libtorrent/fwd.hpp>

#include <functional>

class SessionStatusPass;
class TorrentManager;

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

// Starts a pass of `pass` over the session that finds the torrents with connections; done
// then runs on pass's thread with every peer connected to one of them, each with its
// country, in the registry's order of torrents. Torrents without any connection are not
// asked for their (empty) peer lists, and the pass does not hold up the calling thread
// while the session is busy. False, and nothing runs, while the pass is still under way.
bool startPeerPass(SessionStatusPass &pass, const TorrentManager &engine,
                   std::function<void(const QVector<PeerRow> &)> done);
