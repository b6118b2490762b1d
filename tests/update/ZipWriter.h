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

    static ZipEntry file(const QByteArray &name, const QByteArray &data, quint32 unixMode = 0);
    static ZipEntry dir(const QByteArray &name);
    static ZipEntry symlink(const QByteArray &name, const QByteArray &target);
};

bool writeZip(const QString &path, const QList<ZipEntry> &entries);

Q_DECLARE_METATYPE(ZipEntry)
