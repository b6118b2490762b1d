#include "torrent/SessionWaitPool.h"

#include <QThreadPool>

namespace {

// Waits cost no CPU: a few more threads than cores keep a quick question from queueing
// behind long passes here as well as on the session's thread.
constexpr int kWaitingThreads = 4;

struct WaitPool : QThreadPool
{
    WaitPool() { setMaxThreadCount(kWaitingThreads); }
};

Q_GLOBAL_STATIC(WaitPool, waitPool)

} // namespace

QThreadPool *sessionWaitPool()
{
    return waitPool();
}
