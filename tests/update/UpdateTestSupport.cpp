/*
 * Edits config.ini for the tests and tells from a client's child objects whether a fetch is still
 * running.
 */
#include "UpdateTestSupport.h"

#include "common/AppPaths.h"

#include <QNetworkReply>
#include <QSettings>

void setConfigValue(const QString &key, const QString &value)
{
    QSettings file(applicationDir() + "/config.ini", QSettings::IniFormat);
    if (value.isEmpty())
        file.remove(key);
    else
        file.setValue(key, value);
    // Writes the change to disk at once, so that a client made next reads it.
    file.sync();
}

bool fetchPending(const QObject &client)
{
    return !client.findChildren<QNetworkReply *>().isEmpty();
}
