/*
 * Keeps the list of torrents still waiting for metadata and tries to shorten the wait by
 * downloading the metainfo over HTTP from a web seed. await adds the hash and may start a request,
 * whose reply is parsed, matched against the awaited hash and given to the session. A failed
 * download is only logged: the hash stays listed, so the swarm can still supply the metadata. A
 * successful one does not take the hash off the list either; that is left to metadataArrived,
 * forget and reconcile.
 */
#include "torrent/MetadataFetch.h"

#include "common/AppPaths.h"
#include "torrent/EngineHash.h"
#include "torrent/MetadataFiles.h"
#include "torrent/NetworkPolicy.h"
#include "torrent/SessionHost.h"
#include "torrent/TorrentLinkText.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QtDebug>

#include <libtorrent/error_code.hpp>
#include <libtorrent/torrent_info.hpp>

namespace {
constexpr int kMetadataTimeoutMs = 30000;
}

MetadataFetch::MetadataFetch(SessionHost &host, QObject *parent) : QObject(parent), host(host) {}

void MetadataFetch::await(const big_number &hash, const QString &firstSeed)
{
    Q_ASSERT(QThread::currentThread() == thread());
    awaitingMetadata.append(hash);
    const QString url = firstSeed.isEmpty() ? QString() : metadataUrl(firstSeed);
    if (!url.isEmpty())
        request(hash, url);
}

QList<lt::torrent_handle> MetadataFetch::reconcile()
{
    QList<lt::torrent_handle> arrived;
    // Walks a copy, because the loop removes hashes from awaitingMetadata itself.
    const QList<big_number> awaiting = awaitingMetadata;
    for (const big_number &hash : awaiting) {
        const lt::torrent_handle handle = host.find(hash);
        if (!handle.is_valid()) {
            awaitingMetadata.removeAll(hash);
        } else if (handle.torrent_file()) {
            awaitingMetadata.removeAll(hash);
            arrived.append(handle);
        }
    }
    return arrived;
}

void MetadataFetch::request(const big_number &hash, const QString &url)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!isReachableUrl(url)) {
        qInfo() << Q_FUNC_INFO << "Not fetched, the network is loopback-only:" << url;
        return;
    }
    if (!network)
        network = new QNetworkAccessManager(this);
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(kMetadataTimeoutMs);
    // A redirect could lead from a loopback address to an outside one, past the isReachableUrl
    // check above, so it is not followed here.
    if (loopbackOnly())
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = network->get(request);
    // abort ends the reply with an error, so finished still fires and replied logs it, drops the
    // body and frees the reply.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxMetadataFileSize)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, hash, reply] { replied(hash, reply); });
}

void MetadataFetch::replied(const big_number &awaited, QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        qWarning() << Q_FUNC_INFO << reply->url() << reply->errorString();
        return;
    }
    const QByteArray body = reply->readAll();
    lt::error_code ec;
    const lt::torrent_info ti(lt::span<const char>(body.constData(), body.size()), ec,
                              lt::from_span);
    if (ec || body.size() > kMaxMetadataFileSize) {
        qWarning() << Q_FUNC_INFO << "Not a torrent:" << reply->url();
        return;
    }
    if (fromEngineHash(ti.info_hashes().v1) != awaited) {
        qWarning() << Q_FUNC_INFO << "Torrent of another hash:" << reply->url();
        return;
    }
    // While the reply was on its way the swarm may have supplied the metadata, or the torrent may
    // have been forgotten; the body is then dropped.
    if (!awaitingMetadata.contains(awaited))
        return;
    const lt::torrent_handle handle = host.find(awaited);
    // The session checks the info section against the hash and reports the metadata like
    // metadata from the swarm.
    if (handle.is_valid() && !handle.set_metadata(ti.info_section()))
        qWarning() << Q_FUNC_INFO << "Metadata refused:" << reply->url();
}
