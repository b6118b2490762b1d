#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One published directory as "model.state" keeps it: no state, time or hash of any file,
// those come back from the .torrent files.
struct PublishedDirectoryRecord
{
    QString key;             // lower-case directory path
    QString dirPath;         // the path as the operator gave it
    QStringList directories; // subdirectories, breadth first
    QStringList movieFiles;  // movie files

    friend bool operator==(const PublishedDirectoryRecord &a, const PublishedDirectoryRecord &b)
    {
        return a.key == b.key && a.dirPath == b.dirPath && a.directories == b.directories &&
               a.movieFiles == b.movieFiles;
    }
};

class ApplicationSettings;

// "model.state" in the metadata directory.
QString modelStatePath(const ApplicationSettings &settings);

// The file is a QDataStream in the layout of stream version Qt_4_8, big-endian, without
// header: the record count (qint32), then per record the key, the directory path, the
// subdirectory list and the movie file list. The version is pinned so that no Qt upgrade
// changes the bytes.
//
// Writes atomically: the previous file stays intact unless the whole new one was written.
// False (with a warning) when it could not be written.
bool writeModelState(const QString &path, const QList<PublishedDirectoryRecord> &records);

// Reads as far as the file goes: a truncated or damaged file gives the records (and the
// list entries) read before the damage. Records without a key, and repeated keys, are
// dropped. `opened` tells whether the file could be opened at all.
QList<PublishedDirectoryRecord> readModelState(const QString &path, bool *opened = nullptr);
