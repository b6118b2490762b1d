#include "http/PublishedMovie.h"

#include "http/HttpLog.h"

#include <QFile>

namespace {

// The encoder leaves room for three bytes per character; kept for as long as the movie is
// published, that room would be most of the array.
QByteArray encodedExactly(const QString &path)
{
    QByteArray encoded = QFile::encodeName(path);
    encoded.squeeze();
    return encoded;
}

} // namespace

PublishedMovie::PublishedMovie(const QString &path, QByteArray encodedRoot,
                               const FileVersion &hashed, std::function<void()> changed)
    : moviePath(path), encodedMoviePath(encodedExactly(path)),
      encodedRootPath(std::move(encodedRoot)), hashed(hashed), onChange(std::move(changed))
{
}

QByteArray PublishedMovie::encodeRoot(const QString &root)
{
    return encodedExactly(root);
}

void PublishedMovie::reportChanged() const
{
    if (changed.exchange(true))
        return;
    qCWarning(lcHttp).noquote()
        << "Movie is no longer the file that was hashed; not served until it is hashed again:"
        << moviePath;
    if (onChange)
        onChange();
}
