/*
 * Queues one glibc trim that leaves only minimal slack on top.
 */
#include "common/FreedMemory.h"

#include <QThreadPool>

#include <malloc.h>

void returnFreedMemory()
{
    QThreadPool::globalInstance()->start([] { ::malloc_trim(0); });
}
