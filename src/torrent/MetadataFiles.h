#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <string>
#include <vector>

// The engine's files in the metadata directory: ".ses_state", "<hex>.resume" and
// "<hex>.torrent", where <hex> is the info-hash in 40 lower-case digits.

// Upper bound for every file the engine reads back (resume data, session state,
// metainfo): anything larger is treated as absent.
constexpr qint64 kMaxMetadataFileSize = 8000000;

// The application directory followed by "/metadata" with native separators; created with
// all parents when missing.
QString metadataDirectory();

// Paths handed to libtorrent are UTF-8.
std::string toUtf8String(const QString &text);

// Replaces the file's content with buffer. The bytes go to a temporary file in the same
// directory that is then renamed over the target, so a crash leaves either the old or the
// new content, never a truncated file. A failure (a full disk, say) is logged and leaves
// the previous file as it was. Returns 0 on success, -1 when the file cannot be created and
// -3 when writing fails.
int saveFile(const QString &path, const char *data, qint64 size);
int saveFile(const QString &path, const std::vector<char> &buffer);

// The size and modification time of a file with one status query; false when it is
// missing or cannot be examined.
bool fileStatus(const QString &path, qint64 *size, QDateTime *modified = nullptr);

// Reads a whole file of at most maxSize bytes, and its modification time when asked.
// False (and out untouched) when the file is missing, unreadable, not a plain file or
// larger.
bool loadFile(const QString &path, QByteArray &out, qint64 maxSize = kMaxMetadataFileSize,
              QDateTime *modified = nullptr);

namespace libtorrent {
class torrent_info;
}

// Parses a .torrent file (at most kMaxMetadataFileSize bytes). Null when the file is
// missing, too large or not valid metainfo; bytes and modified, when given, receive the
// file's content and modification time.
std::shared_ptr<libtorrent::torrent_info>
loadTorrentFile(const QString &path, QByteArray *bytes = nullptr, QDateTime *modified = nullptr);
