#pragma once

#include <QByteArray>
#include <QString>

// The string and byte-array hash of the earlier Qt generation (a 28-bit value). Existing
// installations name their .torrent files after it and the transfer table identifies rows
// by it, so it must never change with the Qt version in use.
unsigned int qt4Hash(const QString &key);
unsigned int qt4Hash(const QByteArray &key);
unsigned int qt4Hash(const char *data, int size);
