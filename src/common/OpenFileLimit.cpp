/*
 * Reads and raises the soft descriptor limit with getrlimit and setrlimit. Where the system
 * reports no limit, the kernel's ceiling stands in, so that callers get a finite number.
 */
#include "common/OpenFileLimit.h"

#include <QFile>

#include <sys/resource.h>

namespace {

// The most descriptors the kernel lets one process have; setrlimit refuses more, including
// an unlimited soft limit.
rlim_t kernelCeiling()
{
    QFile file(QStringLiteral("/proc/sys/fs/nr_open"));
    bool ok = false;
    const qulonglong value =
        file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toULongLong(&ok) : 0;
    // A value that is unreadable, malformed or zero falls back to 1,048,576.
    return ok && value > 0 ? rlim_t(value) : rlim_t(1024 * 1024);
}

} // namespace

quint64 openFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    return limit.rlim_cur == RLIM_INFINITY ? quint64(kernelCeiling()) : quint64(limit.rlim_cur);
}

quint64 raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kernelCeiling() : limit.rlim_max;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        ::setrlimit(RLIMIT_NOFILE, &raised);
    }
    // The limit is read again, so that a setrlimit that failed shows up as the old value.
    return openFileLimit();
}
