#pragma once

#include <QString>

// The texts of the navigation tree's nodes. They are also the window titles of the pages:
// the window finds the page to show by comparing a node's text with the page titles, so both
// sides must take their text from here. Translated in the context "QObject".
namespace NavigationNames {

QString statusInformation();
QString directoryManagement();
QString newPublicDirectory();
QString publicDirectoryList();
QString exportLinks();
QString onlineManagement();
QString userRequestsFiles();
QString downloadingFiles();
QString onlineUsers();
QString options();
QString help();

} // namespace NavigationNames
