#pragma once

// Time and memory as the scale benchmark's programs measure them.

// Seconds since the epoch, with the fraction.
double epochSeconds();
// The start of the measurement: BENCH_T0 (seconds since the epoch, set by run.sh just
// before it starts the program) or, without it, now.
double benchStart();
// Resident memory of a process in KiB (0 when unknown); pid 0 is this process.
long residentKiB(int pid = 0);
// CPU time the calling thread has used so far, user and system, in seconds.
double threadCpuSeconds();
