#pragma once

#include "common/FileVersion.h"

#include <QHash>
#include <QString>

class ApplicationSettings;

// The version (device, inode, size, modification time) of every published movie as it
// was when its torrent was made or last confirmed, by movie path. Kept beside
// "model.state", which keeps its own layout, so that the next start knows a movie left
// untouched since from one put in its place while the program was stopped.
using HashedFiles = QHash<QString, FileVersion>;

// "hashed.state" in the metadata directory.
QString hashedFilesPath(const ApplicationSettings &settings);

// Writes atomically, leaving out invalid versions; false (with a warning) when it could not
// be written.
bool writeHashedFiles(const QString &path, const HashedFiles &files);

// Reads as far as the file goes; a missing, foreign or damaged file gives what was read
// before the damage (nothing, for a file of another kind). Entries whose version is
// invalid are dropped.
HashedFiles readHashedFiles(const QString &path);
