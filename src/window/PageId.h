#pragma once

#include <QMetaType>
#include <QString>

// The nodes of the window's navigation tree other than the published directories: the pages
// and the groups of pages, in the order of the tree. The navigation and the stack of pages
// know each other by these, so that no lookup depends on the language a text is shown in.
enum class PageId {
    StatusInformation,
    DirectoryManagement, // a group: no page of its own
    NewPublicDirectory,
    PublicDirectoryList, // also the page of every published directory
    ExportLinks,
    OnlineManagement, // a group: no page of its own
    UserRequestsFiles,
    DownloadingFiles,
    OnlineUsers,
    Options,
    Help, // no page
};
Q_DECLARE_METATYPE(PageId)

// The name of a node in the language installed now, which is also the title of its page.
// Translated in the context "QObject".
QString pageName(PageId id);
