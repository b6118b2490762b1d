#pragma once

#include <QObject>
#include <QString>

// Writes a key of config.ini in the application directory (an empty value removes it), for
// the settings that have no setter of their own.
void setConfigValue(const QString &key, const QString &value);

// True while a fetch started by the object (one of its network replies) is still running.
bool fetchPending(const QObject &client);
