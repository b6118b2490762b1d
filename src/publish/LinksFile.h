#pragma once

#include "publish/ShareLinks.h"

#include <QList>
#include <QString>
#include <QStringList>

class ApplicationSettings;
class QDateTime;
class FileTreeModel;

// The text file that exports collect links in: "R2EZoziv.txt" on the user's desktop, or in
// the home directory when there is no desktop directory.
QString linksFilePath();

// The links of every published file of `models`, one per line, as an export writes them.
//
// The models are walked in the order given; in each, the root directory first and then
// its subdirectories, each with the files directly in it. A file's link name is the name
// of its directory, "_" and the file name. `form` is the form of every link (a value outside
// the three writes empty lines). With `useTimeRange`, only files whose torrent was written
// within the "timeRange" setting (both bounds inclusive, to the second) are written. A
// non-empty `pathFilter` keeps only directories whose path begins with it, letter case
// ignored. The base of HTTP links, the web seeds of magnet links and the time range come
// from `settings`.
QStringList exportedLinkLines(const ApplicationSettings &settings,
                              const QList<FileTreeModel *> &models, LinkForm form,
                              bool useTimeRange, const QString &pathFilter);

// exportedLinkLines() of the files whose torrent was written between `from` and `to` (both
// inclusive, to the second); an invalid bound leaves that side open. The range of the
// export page without storing it in the settings.
QStringList exportedLinkLinesWithin(const ApplicationSettings &settings,
                                    const QList<FileTreeModel *> &models, LinkForm form,
                                    const QDateTime &from, const QDateTime &to,
                                    const QString &pathFilter);

// Writes exportedLinkLines() into linksFilePath(), replacing what the file held, one link
// per line ending in CR LF. Opening it for the operator is the window's business.
//
// The file is replaced atomically: when it cannot be written the previous content stays,
// a warning is logged and the result is false.
bool writeLinksFile(const ApplicationSettings &settings, const QList<FileTreeModel *> &models,
                    LinkForm form, bool useTimeRange, const QString &pathFilter);
