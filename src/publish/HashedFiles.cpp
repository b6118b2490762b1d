/*
 * Keeps a map from movie path to file version in a binary file: a magic number, a format number
 * and a count, then that many pairs of path and version. Writer and reader share the stream
 * version and the header constants, so a file with another magic or format number is refused
 * whole. Once read, the map can be rekeyed with strings the directory records already hold.
 */
#include "publish/HashedFiles.h"

#include "common/SaveFileCommit.h"
#include "settings/ApplicationSettings.h"

#include <QDataStream>
#include <QDebug>
#include <QFile>

#include <algorithm>

namespace {

constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_5_15;
constexpr quint32 kMagic = 0x56584856; // "VXHV"
constexpr quint32 kFormat = 1;

} // namespace

QString hashedFilesPath(const ApplicationSettings &settings)
{
    return QStringLiteral("%1/%2").arg(settings.metadataDir(), QStringLiteral("hashed.state"));
}

bool writeHashedFiles(const QString &path, const HashedFiles &files)
{
    return writeDataStreamFile(path, kStreamVersion, [&files](QDataStream &out) {
        const auto known = [](const FileVersion &version) { return version.isValid(); };
        // The same test decides the count and what the loop writes, so the two agree: three
        // entries with one invalid give a count of 2 and two pairs.
        out << kMagic << kFormat << quint32(std::count_if(files.cbegin(), files.cend(), known));
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            if (known(it.value()))
                out << it.key() << it.value();
        }
    });
}

HashedFiles readHashedFiles(const QString &path)
{
    HashedFiles files;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return files;
    QDataStream in(&file);
    in.setVersion(kStreamVersion);
    quint32 magic = 0;
    quint32 format = 0;
    quint32 count = 0;
    in >> magic >> format >> count;
    if (in.status() != QDataStream::Ok || magic != kMagic || format != kFormat) {
        qWarning() << "Not a file of hashed movies:" << path;
        return files;
    }
    // One entry at a time: a damaged count reserves nothing.
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QString movie;
        FileVersion version;
        in >> movie >> version;
        // Read into room to grow (see readModelState); the keys stay for the whole run.
        movie.squeeze();
        if (in.status() == QDataStream::Ok && version.isValid())
            files.insert(movie, version);
    }
    // A count of 5 before three whole valid entries ends here: the fourth read fails and the three
    // are kept.
    if (in.status() != QDataStream::Ok)
        qWarning() << "Damaged or truncated:" << path << "read" << files.size() << "of" << count;
    return files;
}

HashedFiles keyedByListedPaths(HashedFiles hashed, const QList<PublishedDirectoryRecord> &records)
{
    HashedFiles shared;
    shared.reserve(hashed.size());
    for (const PublishedDirectoryRecord &record : records) {
        for (const QString &movie : record.movieFiles) {
            const auto found = hashed.constFind(movie);
            if (found == hashed.constEnd())
                continue;
            // Inserted before the erase, which invalidates the iterator. What then remains in the
            // map is what no record lists.
            shared.insert(movie, *found);
            hashed.erase(found);
        }
    }
    for (auto it = hashed.cbegin(); it != hashed.cend(); ++it)
        shared.insert(it.key(), it.value());
    return shared;
}
