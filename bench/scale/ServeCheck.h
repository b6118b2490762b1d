#pragma once

#include <string>
#include <vector>

// What the scale benchmark's programs share: the published torrents as the engine keeps
// them, the wait for the HTTP server to serve each of them, and the process's memory.

struct ServedFile
{
    std::string hash; // 40 upper-case hex digits, as share links carry it
    std::string name; // the movie's file name
};

// The torrents in the metadata directory ("<hex>.torrent" copies of every seeded torrent).
std::vector<ServedFile> publishedFiles(const std::string &metadataDir);

// Asks the HTTP server on 127.0.0.1:port for the first bytes of every file through its
// share-link path, again and again, until each one answered "206 Partial Content".
// False when that has not happened by the deadline (seconds since the epoch).
bool awaitServed(int port, const std::vector<ServedFile> &files, double deadline);

// Seconds since the epoch, with the fraction.
double epochSeconds();
// The start of the measurement: BENCH_T0 (seconds since the epoch, set by run.sh just
// before it starts the program) or, without it, now.
double benchStart();
// Resident memory of a process in KiB (0 when unknown); pid 0 is this process.
long residentKiB(int pid = 0);
