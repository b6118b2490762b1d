#pragma once

// Hands the memory the allocator holds free back to the system, from every thread's arena.
// After a burst that allocated and freed a lot (the start-up load of a large catalogue and
// its first comparison with the disk) the allocator would otherwise keep those pages for a
// burst that may never come again. Runs on a thread of the global pool: on a heap of
// hundreds of megabytes it takes tens of milliseconds, which the caller's thread (the
// window's, often) does not wait for.
void returnFreedMemory();
