#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>

// One entry of a zip archive written by the tests with minizip's own writer.
struct ZipEntry
{
    QByteArray name;
    QByteArray data;
    bool directory = false; // sets the MS-DOS directory attribute
    quint32 unixMode = 0;   // when not zero: "made on Unix" with this st_mode
    bool badChecksum = false;
    // When not negative: the uncompressed size the headers give, with the checksum of that
    // many leading bytes, while the deflated stream holds all of data.
    qint64 declaredSize = -1;

    static ZipEntry file(const QByteArray &name, const QByteArray &data, quint32 unixMode = 0);
    static ZipEntry dir(const QByteArray &name);
    static ZipEntry symlink(const QByteArray &name, const QByteArray &target);
    // A file whose headers understate its size as declaredSize.
    static ZipEntry understated(const QByteArray &name, const QByteArray &data,
                                qint64 declaredSize);
};

bool writeZip(const QString &path, const QList<ZipEntry> &entries);

Q_DECLARE_METATYPE(ZipEntry)
