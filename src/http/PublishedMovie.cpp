#include "http/PublishedMovie.h"

#include "http/HttpLog.h"

#include <QFile>

PublishedMovie::PublishedMovie(const QString &path, const QString &root, const FileVersion &hashed,
                               std::function<void()> changed)
    : moviePath(path), encodedMoviePath(QFile::encodeName(path)),
      encodedRootPath(QFile::encodeName(root)), hashed(hashed), onChange(std::move(changed))
{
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
