#pragma once

#include "common/FileVersion.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>

// A published movie as the server may hand it out: its path, the published directory it
// must lie in, and the version of the file that was hashed for its torrent. Only that very
// file is ever served: a file put in its place (renamed over it, a link, a rewrite) is
// not, however similar, until the movie is hashed again and registered anew. Shared by the
// torrent map and the readers of the movie, on any thread.
class PublishedMovie
{
public:
    // changed is called, on the reader's thread, the first time a reader finds that the
    // path no longer names the hashed file. encodedRoot is the published directory's path in
    // the file system's encoding, one array shared by the movies of a directory.
    PublishedMovie(const QString &path, QByteArray encodedRoot, const FileVersion &hashed,
                   std::function<void()> changed);
    // A published directory's path as the constructor takes it.
    static QByteArray encodeRoot(const QString &root);
    PublishedMovie(const PublishedMovie &) = delete;
    PublishedMovie &operator=(const PublishedMovie &) = delete;

    const QString &path() const { return moviePath; }
    const QByteArray &encodedPath() const { return encodedMoviePath; }
    const QByteArray &encodedRoot() const { return encodedRootPath; }

    // Whether an open file of this version is the one that was hashed.
    bool isHashedFile(const FileVersion &version) const
    {
        return hashed.isValid() && version == hashed;
    }

    // A reader found something else at the path: logged and passed on once, however many
    // requests find it.
    void reportChanged() const;
    bool hasChanged() const { return changed.load(); }

private:
    const QString moviePath;
    const QByteArray encodedMoviePath;
    const QByteArray encodedRootPath;
    const FileVersion hashed;
    const std::function<void()> onChange;
    mutable std::atomic_bool changed{false};
};
