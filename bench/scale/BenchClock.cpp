/*
 * Reads the wall clock, the CPU clock and /proc afresh at each call and keeps no state, so the
 * functions can be called in any order.
 */
#include "BenchClock.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include <time.h>

double epochSeconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double benchStart()
{
    const char *start = std::getenv("BENCH_T0");
    // Without BENCH_T0 each call returns a later time, so a caller keeps the first result.
    return start ? std::atof(start) : epochSeconds();
}

long residentKiB(int pid)
{
    std::ifstream status(pid ? "/proc/" + std::to_string(pid) + "/status"
                             : std::string("/proc/self/status"));
    std::string line;
    while (std::getline(status, line)) {
        // A line "VmRSS: 5120 kB" gives 5120: atol skips the blanks and stops at the unit.
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

double threadCpuSeconds()
{
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}
