/*
 * Each function asks QObject::tr for its text at the moment of the call, so the result follows the
 * translator installed then, and a QString kept from before a language change stays in the old
 * language. The English strings are the lookup keys in the translation files.
 */
#include "window/NavigationNames.h"

#include <QObject>

namespace NavigationNames {

QString statusInformation()
{
    return QObject::tr("Status information");
}

QString directoryManagement()
{
    return QObject::tr("Directory management");
}

QString newPublicDirectory()
{
    return QObject::tr("New public Directory");
}

QString publicDirectoryList()
{
    return QObject::tr("Public Directory List");
}

QString exportLinks()
{
    return QObject::tr("Export links");
}

QString onlineManagement()
{
    return QObject::tr("Online management");
}

QString userRequestsFiles()
{
    return QObject::tr("User requests files");
}

QString downloadingFiles()
{
    return QObject::tr("Downloading files");
}

QString onlineUsers()
{
    return QObject::tr("Online users");
}

QString options()
{
    return QObject::tr("Options");
}

QString help()
{
    return QObject::tr("Help");
}

} // namespace NavigationNames
