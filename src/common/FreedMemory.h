#pragma once

// Hands the memory the allocator holds free back to the system, from every thread's arena.
// After a burst that allocated and freed a lot (the start-up load of a large catalogue and
// its first comparison with the disk) the allocator would otherwise keep those pages for a
// burst that may never come again. Takes milliseconds on a heap of hundreds of megabytes.
void returnFreedMemory();
