#include "torrent/TorrentStatusFetch.h"

#include "TestEnvironment.h"
#include "TorrentTestSupport.h"

#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <libtorrent/session.hpp>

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
    auto session = std::make_unique<lt::session>(vexo::test::loopbackSessionParams());

    QThreadPool *shared = QThreadPool::globalInstance();
    QSemaphore release;
    QList<QFuture<void>> blockers;
    for (int i = 0; i < shared->maxThreadCount(); ++i)
        blockers.append(QtConcurrent::run(shared, [&release] { release.acquire(); }));

    TorrentStatusFetch fetch;
    bool fetched = false;
    // A handle that names no torrent: the question is asked, and answered with nothing.
    fetch.start({lt::torrent_handle()}, {},
                [&fetched](const std::vector<lt::torrent_status> &statuses) {
                    fetched = statuses.empty();
                });

    QTRY_VERIFY_WITH_TIMEOUT(fetched, 10000);
    release.release(int(blockers.size()));
    for (QFuture<void> &blocker : blockers)
        blocker.waitForFinished();
}

VEXO_TEST_MAIN(SessionWaitTest)
#include "SessionWaitTest.moc"
