#pragma once

#include "publish/ShareLinks.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class ApplicationSettings;
class FileTreeModel;
class PublishedDirectories;
class QDateTime;

// The links of the published directories, written into the links file (linksFilePath) or
// given as lines. Each export replaces the whole file and answers with the path it wrote,
// empty when it could not be written (a warning says why).
class LinkExport : public QObject
{
    Q_OBJECT
public:
    // The settings and the directories must outlive the export.
    LinkExport(const ApplicationSettings &settings, const PublishedDirectories &directories,
               QObject *parent = nullptr);

    // The links of one published directory (any letter case) or, with an empty dir, of all
    // of them in ascending key order. An unknown directory still rewrites the file, empty:
    // the operator sees that nothing was exported instead of an old list.
    QString exportDirectory(LinkForm form, const QString &dir);
    // The links of the directories of `model` whose path begins with pathFilter (all of
    // them when it is empty); none without a model.
    QString exportModel(FileTreeModel *model, LinkForm form, const QString &pathFilter);
    // All directories, in the form and time range the export page stored.
    QString exportBySettings();

    // The links exportDirectory would write, one per line; nothing is written.
    QStringList lines(LinkForm form, const QString &dir) const;
    // The same, of only the files published between from and to (both inclusive; an
    // invalid bound leaves that side open), as the export page's time range.
    QStringList lines(LinkForm form, const QString &dir, const QDateTime &from,
                      const QDateTime &to) const;

signals:
    // An export wrote the links file at `path`.
    void linksFileWritten(QString path);

private:
    QList<FileTreeModel *> exportedModels(const QString &dir) const;
    QString write(const QList<FileTreeModel *> &exported, LinkForm form, bool useTimeRange,
                  const QString &pathFilter);

    const ApplicationSettings &settings;
    const PublishedDirectories &directories;
};
