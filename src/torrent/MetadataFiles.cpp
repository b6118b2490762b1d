#include "torrent/MetadataFiles.h"

#include "common/AppPaths.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <libtorrent/torrent_info.hpp>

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

bool loadFile(const QString &path, QByteArray &out, qint64 maxSize)
{
    if (path.isEmpty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxSize)
        return false;
    QByteArray bytes = file.read(maxSize + 1);
    if (bytes.size() > maxSize || file.error() != QFileDevice::NoError)
        return false;
    out = std::move(bytes);
    return true;
}

std::shared_ptr<lt::torrent_info> loadTorrentFile(const QString &path, QByteArray *bytes)
{
    QByteArray content;
    if (!loadFile(path, content))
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
