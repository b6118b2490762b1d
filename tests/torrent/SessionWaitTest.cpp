#include "torrent/SessionStatusPass.h"
#include "torrent/TorrentStatusFetch.h"

#include "TestEnvironment.h"

#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>

#include <memory>

// Questions to the session wait on threads of their own. While the session's thread is busy
// for seconds they block those threads; if they took Qt's shared pool, work queued there
// (the read of the saved directories at start-up) would wait for them. The reverse is
// checked here: with every thread of the shared pool taken, the questions still end.
class SessionWaitTest : public QObject
{
    Q_OBJECT
private slots:
    void questionsEndWhileTheSharedPoolIsTaken();
};

void SessionWaitTest::questionsEndWhileTheSharedPoolIsTaken()
{
    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    auto session = std::make_unique<lt::session>(pack);

    QThreadPool *shared = QThreadPool::globalInstance();
    QSemaphore release;
    QList<QFuture<void>> blockers;
    for (int i = 0; i < shared->maxThreadCount(); ++i)
        blockers.append(QtConcurrent::run(shared, [&release] { release.acquire(); }));

    SessionStatusPass pass;
    bool passEnded = false;
    QVERIFY(pass.start(
        *session, {}, [](const lt::torrent_status &) {}, [&passEnded] { passEnded = true; }));
    TorrentStatusFetch fetch;
    bool fetched = false;
    // A handle that names no torrent: the question is asked, and answered with nothing.
    fetch.start({lt::torrent_handle()}, {},
                [&fetched](const std::vector<lt::torrent_status> &statuses) {
                    fetched = statuses.empty();
                });

    QTRY_VERIFY_WITH_TIMEOUT(passEnded && fetched, 10000);
    release.release(int(blockers.size()));
    for (QFuture<void> &blocker : blockers)
        blocker.waitForFinished();
}

VEXO_TEST_MAIN(SessionWaitTest)
#include "SessionWaitTest.moc"
