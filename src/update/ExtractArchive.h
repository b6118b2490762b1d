#pragma once

#include <QString>

// Unpacks the zip archive at archivePath into destinationDir (the current directory when
// empty; created when missing) and returns the number of 100 KiB blocks written.
//
// Nothing is ever written outside the destination: entries with absolute names, names that
// lead out of it, symbolic-link and other special entries are skipped, and an existing link
// inside the destination is never followed. Missing parent directories of a file are
// created. Each file replaces its target only once its data was read completely with a good
// checksum. complete, when given, tells whether every entry was extracted.
qint64 extractArchive(const QString &archivePath, const QString &destinationDir,
                      bool *complete = nullptr);
