#pragma once

#include <QJsonObject>
#include <QMap>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <libtorrent/torrent_info.hpp>

#include <memory>

class TorrentCreatorThread;

namespace vexo::test {

// Writes config.ini (movie extensions, piece size in KiB, comment, download directory) and
// drops the settings store so that the next reader sees it.
void writePublishConfig(const QString &movieExts, int pieceSizeKiB, const QString &comment,
                        const QString &downloadDir);

// Sets one value in config.ini and drops the settings store so that the next reader sees it.
void writeConfigValue(const QString &key, const QVariant &value);

// The torrentPubliced emissions of a spy, movie path -> hex hash, the last one winning.
QMap<QString, QString> publishedMovies(const QSignalSpy &spy);

// Parses a .torrent file with the library; null when it does not parse.
std::shared_ptr<lt::torrent_info> loadTorrent(const QString &path);

// Reads a .torrent file with an independent reader (the Python bindings, run as a separate
// process). The object holds "v1", "single", "name", "creator", "comment", "tiers" (a list
// of lists of URLs), "pieceLength", "files" and, when contentPath is given, "piecesMatch":
// whether every piece hash equals the SHA-1 of that content. Empty when the reader is
// missing or fails.
QJsonObject readTorrentIndependently(const QString &torrentPath,
                                     const QString &contentPath = QString());

// Runs one creation to its end; false when the thread did not finish in time.
bool runCreation(TorrentCreatorThread &thread, const QString &source, const QString &target,
                 const QStringList &trackers = {}, int pieceSize = 0);

} // namespace vexo::test
