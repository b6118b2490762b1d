/*
 * Turns a choice of directories into a list of models and passes it to the links file functions,
 * which select and format the links. Every export that writes goes through write(), so the signal
 * follows each successful write and no failed one. The lines() overloads choose their models the
 * same way but touch neither the file nor the signal.
 */
#include "publish/LinkExport.h"

#include "publish/FileTreeModel.h"
#include "publish/LinksFile.h"
#include "publish/PublishedDirectories.h"
#include "settings/ApplicationSettings.h"

LinkExport::LinkExport(const ApplicationSettings &settings, const PublishedDirectories &directories,
                       QObject *parent)
    : QObject(parent), settings(settings), directories(directories)
{
}

QList<FileTreeModel *> LinkExport::exportedModels(const QString &dir) const
{
    if (dir.isEmpty())
        return directories.directoryModels().values();
    if (FileTreeModel *model = directories.directoryModel(dir))
        return {model};
    return {};
}

QString LinkExport::write(const QList<FileTreeModel *> &exported, LinkForm form, bool useTimeRange,
                          const QString &pathFilter)
{
    // writeLinksFile() reports only success or failure, so the path for the caller and the signal
    // is asked from the function it uses itself.
    const QString path = linksFilePath();
    if (!writeLinksFile(settings, exported, form, useTimeRange, pathFilter))
        return QString();
    emit linksFileWritten(path);
    return path;
}

QString LinkExport::exportDirectory(LinkForm form, const QString &dir)
{
    return write(exportedModels(dir), form, false, QString());
}

QString LinkExport::exportModel(FileTreeModel *model, LinkForm form, const QString &pathFilter)
{
    QList<FileTreeModel *> exported;
    // Without a model the list stays empty, and the file is still rewritten, with no links.
    if (model)
        exported.append(model);
    return write(exported, form, false, pathFilter);
}

QString LinkExport::exportBySettings()
{
    // A stored value outside the three forms writes empty lines, as it always did.
    return write(directories.directoryModels().values(), LinkForm(settings.exportLinksType()),
                 settings.useTimeRange(), QString());
}

QStringList LinkExport::lines(LinkForm form, const QString &dir) const
{
    return exportedLinkLines(settings, exportedModels(dir), form, false, QString());
}

QStringList LinkExport::lines(LinkForm form, const QString &dir, const QDateTime &from,
                              const QDateTime &to) const
{
    return exportedLinkLinesWithin(settings, exportedModels(dir), form, from, to, QString());
}
