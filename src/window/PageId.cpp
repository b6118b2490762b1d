/*
 * Maps a PageId to its text at the time of the call, which is why WindowPages asks again for every
 * title after a language change.
 */
#include "window/PageId.h"

#include <QObject>

QString pageName(PageId id)
{
    switch (id) {
    case PageId::StatusInformation:
        return QObject::tr("Status information");
    case PageId::DirectoryManagement:
        return QObject::tr("Directory management");
    case PageId::NewPublicDirectory:
        return QObject::tr("New public Directory");
    case PageId::PublicDirectoryList:
        return QObject::tr("Public Directory List");
    case PageId::ExportLinks:
        return QObject::tr("Export links");
    case PageId::OnlineManagement:
        return QObject::tr("Online management");
    case PageId::UserRequestsFiles:
        return QObject::tr("User requests files");
    case PageId::DownloadingFiles:
        return QObject::tr("Downloading files");
    case PageId::OnlineUsers:
        return QObject::tr("Online users");
    case PageId::Options:
        return QObject::tr("Options");
    case PageId::Help:
        return QObject::tr("Help");
    }
    // Reached only by a value that is no enumerator, such as a cast integer. With no default
    // label, the compiler can warn when a new enumerator lacks a case.
    return QString();
}
