#include "publish/ModelState.h"

#include "common/SaveFileCommit.h"
#include "settings/ApplicationSettings.h"

#include <QDataStream>
#include <QDebug>
#include <QFile>
#include <QSet>

namespace {

// Fixes the encoding whatever Qt the program is built with. Both directions set it; changing it
// can make files already saved unreadable.
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_4_8;

// Element by element, keeping what was read before the stream ended. (Qt's own list
// reader reserves the stored count up front and drops everything on a short read.)
QStringList readStringList(QDataStream &in)
{
    QStringList list;
    quint32 count = 0;
    in >> count;
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QString text;
        in >> text;
        if (in.status() != QDataStream::Ok)
            break;
        // The stream reads into room to grow, twice the text: a hundred thousand paths kept
        // for the whole run are megabytes of that room.
        text.squeeze();
        list << text;
    }
    return list;
}

} // namespace

QString modelStatePath(const ApplicationSettings &settings)
{
    return QStringLiteral("%1/%2").arg(settings.metadataDir(), QStringLiteral("model.state"));
}

bool writeModelState(const QString &path, const QList<PublishedDirectoryRecord> &records)
{
    return writeDataStreamFile(path, kStreamVersion, [&records](QDataStream &out) {
        out << qint32(records.size());
        for (const PublishedDirectoryRecord &record : records)
            out << record.key << record.dirPath << record.directories << record.movieFiles;
    });
}

QList<PublishedDirectoryRecord> readModelState(const QString &path, bool *opened)
{
    QList<PublishedDirectoryRecord> records;
    QFile file(path);
    const bool isOpen = file.open(QIODevice::ReadOnly);
    // Lets the caller tell a file that could not be opened from one that holds no records, as both
    // return an empty list.
    if (opened)
        *opened = isOpen;
    if (!isOpen) {
        qWarning() << "Can't open: " << path;
        return records;
    }
    QDataStream in(&file);
    in.setVersion(kStreamVersion);
    qint32 count = 0;
    in >> count;
    QSet<QString> keys;
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        PublishedDirectoryRecord record;
        in >> record.key >> record.dirPath;
        if (in.status() != QDataStream::Ok)
            break;
        // If the data ends within these lists, the record is still kept with the entries read so
        // far, and the loop stops before the next one.
        record.directories = readStringList(in);
        record.movieFiles = readStringList(in);
        // Checked after both lists were read, so that skipping a record leaves the stream at the
        // start of the next. Of records with the same key, the first is kept.
        if (record.key.isEmpty() || keys.contains(record.key)) {
            qWarning() << "Skipping a damaged record in" << path << record.key;
            continue;
        }
        keys.insert(record.key);
        records << record;
    }
    if (in.status() != QDataStream::Ok)
        qWarning() << "Damaged or truncated:" << path << "read" << records.size() << "of" << count
                   << "directories";
    return records;
}
