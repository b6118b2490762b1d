#include "torrent/MappedRead.h"

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <mutex>

namespace {

struct Guard
{
    sigjmp_buf jump;
    const char *begin = nullptr;
    const char *end = nullptr;
};

// The read under way on this thread, if any.
thread_local Guard *volatile activeGuard = nullptr;

// The handler that was in place each time this one was put in its place; a bus error that
// is not ours goes on to the latest. Others may put theirs in place later without passing
// on what is not theirs (the torrent library does, the first time it reads a file that it
// maps), so this one is put back in front at the start of every read: a few times in a
// process's life. Each is kept in a slot of its own, so that a handler running on another
// thread never reads one that is being written.
constexpr int kMaxInstalls = 8;
struct sigaction previousActions[kMaxInstalls];
std::atomic_int installs{0};
std::mutex installMutex;

void onBusError(int signal, siginfo_t *info, void *context)
{
    Guard *guard = activeGuard;
    const char *address = static_cast<const char *>(info->si_addr);
    // si_code > 0: raised by the kernel for a fault, not sent by someone.
    if (guard && info->si_code > 0 && address >= guard->begin && address < guard->end) {
        activeGuard = nullptr;
        siglongjmp(guard->jump, 1);
    }
    const int count = installs.load(std::memory_order_acquire);
    const struct sigaction *previous = count > 0 ? &previousActions[count - 1] : nullptr;
    if (previous && (previous->sa_flags & SA_SIGINFO)) {
        previous->sa_sigaction(signal, info, context);
    } else if (!previous || previous->sa_handler == SIG_DFL || previous->sa_handler == SIG_IGN) {
        // Returning runs the faulting instruction again, which then ends the process as it
        // would have without this handler (the kernel does not let a fault be ignored).
        ::signal(SIGBUS, SIG_DFL);
    } else {
        previous->sa_handler(signal);
    }
}

bool isInstalled()
{
    struct sigaction current;
    return ::sigaction(SIGBUS, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
           current.sa_sigaction == onBusError;
}

// Puts the handler in front unless it is there already; false when it cannot be.
bool install()
{
    if (isInstalled())
        return true;
    std::lock_guard<std::mutex> lock(installMutex);
    if (isInstalled())
        return true;
    const int count = installs.load(std::memory_order_relaxed);
    if (count == kMaxInstalls)
        return false;
    struct sigaction action = {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGBUS, &action, &previousActions[count]) != 0)
        return false;
    installs.store(count + 1, std::memory_order_release);
    return true;
}

} // namespace

bool readMapped(const void *begin, std::size_t length, void (*read)(void *context), void *context)
{
    if (!install()) {
        read(context);
        return true;
    }
    Guard guard;
    guard.begin = static_cast<const char *>(begin);
    guard.end = guard.begin + length;
    // The mask is saved, so that the bus error is unblocked again after the jump.
    if (sigsetjmp(guard.jump, 1) != 0)
        return false;
    activeGuard = &guard;
    read(context);
    activeGuard = nullptr;
    return true;
}
