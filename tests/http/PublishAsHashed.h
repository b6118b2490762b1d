#pragma once

#include "common/ConfinedOpen.h"
#include "http/TcpServerThread.h"

#include <QFileInfo>
#include <QString>

// Registers a movie the way the program does once it has hashed it: below the directory
// that holds it, as the file it is at this moment (nothing at all when it cannot be opened
// there as a regular file).
inline void publishAsHashed(TcpServerThread &server, const QString &hash, const QString &torrent,
                            const QString &movie)
{
    const QString root = QFileInfo(movie).absolutePath();
    server.publishTorrent(hash, torrent, movie, root, versionBeneath(root, movie));
}
