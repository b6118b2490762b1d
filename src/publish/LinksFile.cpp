/*
 * Walks the directories of the given models, turns each file that has an info-hash into a link
 * line, and returns the lines or writes them to the links file. One walk serves both functions
 * that return lines; they differ in where the time range comes from, the settings or two given
 * times. The writer gathers its lines before it opens the file, and the old content is replaced
 * only by the commit.
 */
#include "publish/LinksFile.h"

#include "common/PathHelpers.h"
#include "common/SaveFileCommit.h"
#include "publish/FileTreeModel.h"
#include "publish/ShareLinks.h"
#include "settings/ApplicationSettings.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

#include <optional>

namespace {

// The export's time range, to the second (the stored bounds carry no milliseconds). A
// bound that is missing from the setting or does not parse leaves that side open.
class TimeRange
{
public:
    static TimeRange fromSettings(const ApplicationSettings &settings)
    {
        const QStringList stored = settings.timeRange();
        return TimeRange(bound(stored, 0), bound(stored, 1));
    }

    static TimeRange between(const QDateTime &from, const QDateTime &to)
    {
        return TimeRange(boundAt(from), boundAt(to));
    }

    bool contains(const QDateTime &time) const
    {
        qDebug() << startText << time << endText;
        // With both sides open even a file without a valid time passes; as soon as one bound is
        // set, such a file is left out, as there is nothing to compare.
        if (!startSeconds && !endSeconds)
            return true;
        if (!time.isValid())
            return false;
        // Whole seconds on both sides make the bounds inclusive to the second: a file written at
        // 12:00:05.700 is still within an end of 12:00:05.
        const qint64 seconds = time.toSecsSinceEpoch();
        return (!startSeconds || seconds >= *startSeconds) &&
               (!endSeconds || seconds <= *endSeconds);
    }

private:
    struct Bound
    {
        // Used only for the debug line in contains(); the seconds decide, and without them the
        // side is open.
        QString text;
        std::optional<qint64> seconds;
    };

    TimeRange(const Bound &start, const Bound &end)
        : startText(start.text), endText(end.text), startSeconds(start.seconds),
          endSeconds(end.seconds)
    {
    }

    static Bound boundAt(const QDateTime &time)
    {
        if (!time.isValid())
            return {};
        return {time.toString(Qt::ISODate), time.toSecsSinceEpoch()};
    }

    static Bound bound(const QStringList &stored, int at)
    {
        // Position 0 is the start and 1 the end, so a stored list of one entry gives a start and
        // an open end.
        if (at >= stored.size()) {
            qWarning() << Q_FUNC_INFO << "timeRange has no bound" << at << "- left open";
            return {};
        }
        const QDateTime time = QDateTime::fromString(stored.at(at), Qt::TextDate);
        if (!time.isValid()) {
            qWarning() << Q_FUNC_INFO
                       << "timeRange bound does not parse, left open:" << stored.at(at);
            return {stored.at(at), std::nullopt};
        }
        return {stored.at(at), time.toSecsSinceEpoch()};
    }

    QString startText;
    QString endText;
    std::optional<qint64> startSeconds;
    std::optional<qint64> endSeconds;
};

// The files directly in one directory of a model, as lines of the export.
void appendDirectoryLinks(const FileTreeModel &model, const QModelIndex &node,
                          const QString &prefix, LinkForm form, const LinkTargets &targets,
                          const std::optional<TimeRange> &range, QStringList &lines)
{
    // Only the node's own rows are visited, without descending, because exportedLinks() calls this
    // for each directory in turn.
    for (int row = 0; row < model.rowCount(node); ++row) {
        const QModelIndex index = model.index(row, FileTreeModel::NameColumn, node);
        // The hash is tested, not the state, so a file whose later torrent creation failed still
        // gives the link of the hash it kept.
        const FileTreeModel::Publication publication = model.publicationOf(index);
        // Subdirectory rows and files not yet published have no hash.
        if (!isValidHash(publication.hash))
            continue;
        if (range && !range->contains(publication.publishTime))
            continue;
        const QString name = index.data(Qt::EditRole).toString();
        // The file "a.mkv" directly in a directory "films" is named "films_a.mkv".
        const QString linkName = prefix.isEmpty() ? name : prefix + QLatin1Char('_') + name;
        lines.append(linkOf(form, targets, hashToHex(publication.hash), linkName));
    }
}

QStringList exportedLinks(const QList<FileTreeModel *> &models, LinkForm form,
                          const LinkTargets &targets, const std::optional<TimeRange> &range,
                          const QString &pathFilter)
{
    QStringList lines;
    for (const FileTreeModel *model : models) {
        const QStringList directories = QStringList(model->rootPath()) + model->directories();
        for (const QString &directory : directories) {
            // Each directory is tested by itself: with the filter "/data/films" the root "/data"
            // is skipped, while "/data/films/old" is still exported.
            if (!pathFilter.isEmpty() && !directory.startsWith(pathFilter, Qt::CaseInsensitive))
                continue;
            // The root is the tree's invalid index; any other directory must have a node.
            const QModelIndex node = model->indexOfDirectory(directory);
            // An invalid index stands both for the root and for an unknown path. Without this
            // check an unknown directory would list the root's files under its own name.
            if (!node.isValid() && directory != model->rootPath())
                continue;
            appendDirectoryLinks(*model, node, fileNameOf(directory), form, targets, range, lines);
        }
    }
    return lines;
}

} // namespace

QString linksFilePath()
{
    QString directory = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Qt may name a desktop directory that does not exist, so its presence is checked as well.
    if (directory.isEmpty() || !QDir(directory).exists())
        directory = QDir::homePath();
    return directory + QLatin1String("/R2EZoziv.txt");
}

QStringList exportedLinkLines(const ApplicationSettings &settings,
                              const QList<FileTreeModel *> &models, LinkForm form,
                              bool useTimeRange, const QString &pathFilter)
{
    // Left empty, it makes appendDirectoryLinks() skip the time test altogether.
    std::optional<TimeRange> range;
    if (useTimeRange)
        range = TimeRange::fromSettings(settings);
    return exportedLinks(models, form, linkTargets(settings), range, pathFilter);
}

QStringList exportedLinkLinesWithin(const ApplicationSettings &settings,
                                    const QList<FileTreeModel *> &models, LinkForm form,
                                    const QDateTime &from, const QDateTime &to,
                                    const QString &pathFilter)
{
    return exportedLinks(models, form, linkTargets(settings), TimeRange::between(from, to),
                         pathFilter);
}

bool writeLinksFile(const ApplicationSettings &settings, const QList<FileTreeModel *> &models,
                    LinkForm form, bool useTimeRange, const QString &pathFilter)
{
    const QStringList lines = exportedLinkLines(settings, models, form, useTimeRange, pathFilter);

    const QString path = linksFilePath();
    // QSaveFile collects the text in a temporary file, so returning before the commit leaves the
    // previous links file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning() << Q_FUNC_INFO << "Can't open:" << path << file.errorString();
        return false;
    }
    {
        // The stream lives in a block of its own: its destructor flushes the buffered text into
        // the file, which has to happen before the commit, or the last lines could be missing.
        QTextStream stream(&file);
        stream.setEncoding(QStringConverter::System);
        for (const QString &line : lines)
            stream << line << "\r\n";
    }
    if (!commitSaveFile(file)) {
        qWarning() << Q_FUNC_INFO << "Can't write:" << path << file.errorString();
        return false;
    }
    return true;
}
