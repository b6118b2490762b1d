#pragma once

#include "common/FileVersion.h"
#include "publish/ModelState.h"

#include <QHash>
#include <QList>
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

// The same versions, keyed by the very strings of the records' movie lists wherever they
// name the same movie: with a hundred thousand movies, each copy of their paths is
// megabytes held for the whole run. Versions of movies no record lists stay as they are.
HashedFiles keyedByListedPaths(HashedFiles hashed, const QList<PublishedDirectoryRecord> &records);
