#pragma once

#include "BenchClock.h"

#include <QString>

#include <string>
#include <vector>

// The published movies as the program loads them, and the wait for its HTTP server to
// serve each of them.

struct ServedFile
{
    std::string hash; // 40 upper-case hex digits, as share links carry it
    std::string name; // the movie's file name
};

// The movies published in the application directory, in the order the program loads them
// at start-up (directory by directory as its "model.state" file lists them), so that
// waiting for each in turn follows the program instead of flooding it with refused
// requests. Safe on any thread once the application directory is set.
std::vector<ServedFile> publishedFiles(const QString &modelState);

// The list kept in a file between the runs, one "HASH<tab>name" line per movie: made once
// before the restarts, so that the probe's own parsing of thousands of torrents does not
// take CPU from the start-up it measures. An empty list when the file cannot be read.
bool writeServedFiles(const QString &path, const std::vector<ServedFile> &files);
std::vector<ServedFile> readServedFiles(const QString &path);

// Asks the HTTP server on 127.0.0.1:port for the first bytes of every file through its
// share-link path until each one answered "206 Partial Content", retrying a refused one
// after a short pause.
// False when that has not happened by the deadline (seconds since the epoch).
bool awaitServed(int port, const std::vector<ServedFile> &files, double deadline);
