#pragma once

#include <QStringList>

// What a published directory holds: its subdirectories breadth first and its movie files,
// all as absolute paths with "/" separators. Hidden entries (names beginning with ".") are
// never listed. A symbolic link to a directory inside the published one is followed and
// the directory listed under its own path; a link leading out of it is not followed; a
// directory reached a second time (a link cycle, or two links to one place) is listed
// once only.
struct DirectoryScan
{
    QStringList directories;
    QStringList movieFiles;
};

// Scans `root` (which is not part of the result). Entries of each directory come in name
// order, letter case ignored, so that the result does not depend on the file system's
// order. Files that are symbolic links are left out.
DirectoryScan scanDirectory(const QString &root, const QStringList &movieExts);

// Whether the suffix of the path's file name, lower-cased, is one of movieExts.
bool isMovieFile(const QString &path, const QStringList &movieExts);
