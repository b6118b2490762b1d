/*
 * Writes files through a QSaveFile, whose temporary file replaces the target only at commit.
 */
#include "common/SaveFileCommit.h"

#include <QDebug>
#include <QSaveFile>

bool commitSaveFile(QSaveFile &file)
{
    // Without commit() the temporary file is discarded when the QSaveFile is destroyed.
    if (!file.isOpen() || !file.flush() || file.error() != QFileDevice::NoError)
        return false;
    return file.commit();
}

bool writeDataStreamFile(const QString &path, QDataStream::Version version,
                         const std::function<void(QDataStream &)> &write)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning() << "Can't open: " << path << file.errorString();
        return false;
    }
    QDataStream out(&file);
    // The version fixes how Qt types are encoded, so it must be set before write runs.
    out.setVersion(version);
    write(out);
    // The stream status is tested first, so a failed stream never reaches the commit.
    if (out.status() != QDataStream::Ok || !commitSaveFile(file)) {
        qWarning() << "Can't write: " << path << file.errorString();
        return false;
    }
    return true;
}
