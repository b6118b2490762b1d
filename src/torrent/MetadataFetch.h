#pragma once

#include "common/BigNumber.h"

#include <QList>
#include <QObject>
#include <QString>

#include <libtorrent/torrent_handle.hpp>

class QNetworkAccessManager;
class QNetworkReply;
class SessionHost;

// The downloads opened without metadata (magnet links): which ones still wait for it, and
// the metainfo of a web-seeded one fetched from the "/TORRENT" address of its first web
// seed, handed to the session, which checks it against the info-hash. Services' thread only.
class MetadataFetch : public QObject
{
    Q_OBJECT
public:
    explicit MetadataFetch(SessionHost &host, QObject *parent = nullptr);

    bool isAwaiting(const big_number &hash) const { return awaitingMetadata.contains(hash); }
    // The torrent waits for its metadata; a non-empty firstSeed (its first web seed) is
    // asked for it over HTTP as well.
    void await(const big_number &hash, const QString &firstSeed);
    // The torrent no longer waits (it is being removed).
    void forget(const big_number &hash) { awaitingMetadata.removeAll(hash); }
    // The session reported the torrent's metadata once.
    void metadataArrived(const big_number &hash) { awaitingMetadata.removeOne(hash); }
    // Checks the waiting torrents against the session after it lost alerts: forgets those it
    // no longer has and returns those whose metadata came unreported.
    QList<lt::torrent_handle> reconcile();

private:
    void request(const big_number &hash, const QString &url);
    void replied(const big_number &awaited, QNetworkReply *reply);

    SessionHost &host;
    QList<big_number> awaitingMetadata;
    // Created by the first fetch: most runs never open a web-seeded magnet link.
    QNetworkAccessManager *network = nullptr;
};
