#include "publish/MappedRead.h"

#include <csetjmp>
#include <csignal>

namespace {

struct Guard
{
    sigjmp_buf jump;
    const char *begin = nullptr;
    const char *end = nullptr;
};

// The read under way on this thread, if any.
thread_local Guard *volatile activeGuard = nullptr;
struct sigaction previousAction;

void onBusError(int signal, siginfo_t *info, void *context)
{
    Guard *guard = activeGuard;
    const char *address = static_cast<const char *>(info->si_addr);
    // si_code > 0: raised by the kernel for a fault, not sent by someone.
    if (guard && info->si_code > 0 && address >= guard->begin && address < guard->end) {
        activeGuard = nullptr;
        siglongjmp(guard->jump, 1);
    }
    if (previousAction.sa_flags & SA_SIGINFO) {
        previousAction.sa_sigaction(signal, info, context);
    } else if (previousAction.sa_handler == SIG_DFL || previousAction.sa_handler == SIG_IGN) {
        // Returning runs the faulting instruction again, which then ends the process as it
        // would have without this handler (the kernel does not let a fault be ignored).
        ::signal(SIGBUS, SIG_DFL);
    } else {
        previousAction.sa_handler(signal);
    }
}

bool installHandler()
{
    struct sigaction action = {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &previousAction) == 0;
}

} // namespace

bool readMapped(const void *begin, std::size_t length, void (*read)(void *context), void *context)
{
    static const bool installed = installHandler();
    if (!installed) {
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
