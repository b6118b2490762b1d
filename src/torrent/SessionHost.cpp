#include "torrent/SessionHost.h"

#include "torrent/EngineHash.h"

#include <QThread>
#include <QtDebug>

#include <libtorrent/torrent_info.hpp>

SessionHost::SessionHost(const QString &dir)
    : directory(dir), stateFile(dir), ltSession(stateFile.load()), listening(ltSession),
      mappings(ltSession), removing(ltSession), resumeData(dir, removing), copies(dir)
{
}

SessionHost::~SessionHost() = default;

big_number SessionHost::v1Hash(const lt::add_torrent_params &params)
{
    return params.ti ? fromEngineHash(params.ti->info_hashes().v1)
                     : fromEngineHash(params.info_hashes.v1);
}

lt::torrent_handle SessionHost::addTorrent(lt::add_torrent_params params)
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    const bool resumed = ResumeStore::prepareParams(directory, params);
    return addPrepared(std::move(params), resumed);
}

void SessionHost::addPreparedAsync(lt::add_torrent_params params, bool resumed,
                                   lt::torrent_flags_t later)
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    params.flags |= later;
    resumeData.remember(params, resumed);
    params.flags &= ~later;
    ltSession.async_add_torrent(std::move(params));
}

lt::torrent_handle SessionHost::addPrepared(lt::add_torrent_params params, bool resumed)
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    const big_number hash = v1Hash(params);
    resumeData.remember(params, resumed);
    lt::error_code ec;
    lt::torrent_handle handle = ltSession.add_torrent(std::move(params), ec);
    if (ec) {
        qWarning() << Q_FUNC_INFO << "Cannot add" << hashToHex(hash) << ":"
                   << QString::fromStdString(ec.message());
        return {};
    }
    return handle;
}

lt::torrent_handle SessionHost::find(const big_number &hash) const
{
    return ltSession.find_torrent(toEngineHash(hash));
}

void SessionHost::removeTorrent(const lt::torrent_handle &handle, RemoveFlags flags)
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    const big_number hash = fromEngineHash(handle.info_hashes().v1);
    copies.remove(hash);
    resumeData.forget(hash);
    removing.remove(handle, flags);
}

void SessionHost::shutdown()
{
    Q_ASSERT(QThread::currentThread() == servicesThread);
    // The session is not paused first: pausing stops every torrent at once, and libtorrent's
    // cost of stopping torrents together grows with the square of their number (about 5 s
    // of a shutdown with 50,000 torrents). Resume data taken from running torrents is as
    // complete; the torrents then stop as they leave the session, a batch at a time.
    resumeData.saveChanged(ltSession);
    stateFile.save(ltSession);
    removing.removeAllInBatches();
    qDebug("closing session");
}
