#include "torrent/MetadataFiles.h"

#include "common/AppPaths.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <libtorrent/torrent_info.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

QString metadataDirectory()
{
    const QString dir = applicationDir() + QLatin1String("/metadata");
    QDir().mkpath(dir);
    return QDir::toNativeSeparators(dir);
}

std::string toUtf8String(const QString &text)
{
    return text.toUtf8().toStdString();
}

int saveFile(const QString &path, const char *data, qint64 size)
{
    // No fsync: thousands of resume files are written at shutdown, and the rename already
    // guarantees that a reader sees a complete file.
    const QFileInfo target(path);
    QTemporaryFile temp(target.absolutePath() + QLatin1String("/.") + target.fileName() +
                        QLatin1String(".XXXXXX"));
    if (!temp.open()) {
        qWarning() << "Can't open:" << path << temp.errorString();
        return -1;
    }
    // Same permissions as a file created the ordinary way, not the temporary file's 0600.
    temp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    if (temp.write(data, size) != size || !temp.flush()) {
        // The temporary file goes with `temp`; the previous file stays as it was.
        qWarning() << "Can't write:" << path << temp.errorString();
        return -3;
    }
    temp.close();
    if (std::rename(QFile::encodeName(temp.fileName()).constData(),
                    QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        const int error = errno;
        qWarning() << "Can't write:" << path << std::strerror(error);
        return -3;
    }
    temp.setAutoRemove(false);
    return 0;
}

int saveFile(const QString &path, const std::vector<char> &buffer)
{
    return saveFile(path, buffer.data(), qint64(buffer.size()));
}

namespace {

// Modification times in UTC: converting to local time consults the time-zone file on every
// call, which thousands of files at start-up would pay for nothing. Comparisons do not
// depend on the time spec; what shows the time to the operator converts it.
QDateTime modificationTime(const struct stat &info)
{
    return QDateTime::fromMSecsSinceEpoch(
        qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000, Qt::UTC);
}

} // namespace

bool fileStatus(const QString &path, qint64 *size, QDateTime *modified)
{
    struct stat info;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    if (size)
        *size = qint64(info.st_size);
    if (modified)
        *modified = modificationTime(info);
    return true;
}

bool loadFile(const QString &path, QByteArray &out, qint64 maxSize, QDateTime *modified)
{
    if (path.isEmpty())
        return false;
    // Plain system calls: at start-up thousands of torrents and resume files are read, and
    // a file object's extra status queries would double the work.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    bool loaded = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= maxSize;
    QByteArray bytes;
    if (loaded) {
        // One byte more than the size notices a file that grew meanwhile; a read that stops
        // at the size the file had when opened is complete without asking again.
        bytes.resize(qsizetype(info.st_size) + 1);
        qint64 got = 0;
        for (;;) {
            if (got == bytes.size()) {
                if (got > maxSize)
                    break;
                bytes.resize(qsizetype(std::min<qint64>(maxSize + 1, got * 2 + 1)));
            }
            const ssize_t n = ::read(fd, bytes.data() + got, std::size_t(bytes.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                loaded = n == 0;
                break;
            }
            got += n;
            if (got == qint64(info.st_size))
                break;
        }
        loaded = loaded && got <= maxSize;
        bytes.truncate(qsizetype(got));
    }
    ::close(fd);
    if (!loaded)
        return false;
    if (modified)
        *modified = modificationTime(info);
    out = std::move(bytes);
    return true;
}

std::shared_ptr<lt::torrent_info> loadTorrentFile(const QString &path, QByteArray *bytes,
                                                  QDateTime *modified)
{
    QByteArray content;
    if (!loadFile(path, content, kMaxMetadataFileSize, modified))
        return nullptr;
    lt::error_code ec;
    auto ti = std::make_shared<lt::torrent_info>(
        lt::span<const char>(content.constData(), content.size()), ec, lt::from_span);
    if (ec)
        return nullptr;
    if (bytes)
        *bytes = std::move(content);
    return ti;
}
