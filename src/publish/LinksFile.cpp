#include "publish/LinksFile.h"

#include "common/PathHelpers.h"
#include "common/SaveFileCommit.h"
#include "publish/FileTreeModel.h"
#include "publish/ShareLinks.h"
#include "settings/ApplicationSettings.h"

#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>

#include <optional>

namespace {

// The export's time range, to the second (the stored bounds carry no milliseconds). A
// bound that is missing from the setting or does not parse leaves that side open.
class TimeRange
{
public:
    static TimeRange fromSettings()
    {
        const QStringList stored = ApplicationSettings::instance()->timeRange();
        return TimeRange(bound(stored, 0), bound(stored, 1));
    }

    bool contains(const QDateTime &time) const
    {
        qDebug() << m_startText << time << m_endText;
        if (!m_start && !m_end)
            return true;
        if (!time.isValid())
            return false;
        const qint64 seconds = time.toSecsSinceEpoch();
        return (!m_start || seconds >= *m_start) && (!m_end || seconds <= *m_end);
    }

private:
    struct Bound
    {
        QString text;
        std::optional<qint64> seconds;
    };

    TimeRange(const Bound &start, const Bound &end)
        : m_startText(start.text), m_endText(end.text), m_start(start.seconds), m_end(end.seconds)
    {
    }

    static Bound bound(const QStringList &stored, int at)
    {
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

    QString m_startText;
    QString m_endText;
    std::optional<qint64> m_start;
    std::optional<qint64> m_end;
};

// The files directly in one directory of a model, as lines of the export.
void appendDirectoryLinks(const FileTreeModel &model, const QModelIndex &node,
                          const QString &prefix, int form, const QString &hostAndPort,
                          const std::optional<TimeRange> &range, QStringList &lines)
{
    for (int row = 0; row < model.rowCount(node); ++row) {
        const auto cell = [&](int column) {
            return model.index(row, column, node).data(Qt::EditRole);
        };
        const QString hash = cell(FileTreeModel::HashColumn).toString();
        // Subdirectory rows and files not yet published have no hash.
        if (hash.isEmpty())
            continue;
        if (range && !range->contains(cell(FileTreeModel::PublicTimeColumn).toDateTime()))
            continue;
        const QString name = cell(FileTreeModel::NameColumn).toString();
        const QString linkName = prefix.isEmpty() ? name : prefix + QLatin1Char('_') + name;
        lines.append(linkOf(form, hostAndPort, hash, linkName));
    }
}

QStringList exportedLinks(const QList<FileTreeModel *> &models, int form,
                          const std::optional<TimeRange> &range, const QString &pathFilter)
{
    const QString hostAndPort = linkHostAndPort();
    QStringList lines;
    for (const FileTreeModel *model : models) {
        const QStringList directories = QStringList(model->rootPath()) + model->directories();
        for (const QString &directory : directories) {
            if (!pathFilter.isEmpty() && !directory.startsWith(pathFilter, Qt::CaseInsensitive))
                continue;
            // The root is the tree's invalid index; any other directory must have a node.
            const QModelIndex node = model->indexOfDirectory(directory);
            if (!node.isValid() && directory != model->rootPath())
                continue;
            appendDirectoryLinks(*model, node, fileNameOf(directory), form, hostAndPort, range,
                                 lines);
        }
    }
    return lines;
}

// Tests and headless runs have nobody to look at an editor.
bool editorWanted()
{
    return !qEnvironmentVariableIsSet("VEXO_NO_EDITOR") &&
           QGuiApplication::platformName() != QLatin1String("offscreen");
}

} // namespace

QString linksFilePath()
{
    QString directory = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (directory.isEmpty() || !QDir(directory).exists())
        directory = QDir::homePath();
    return directory + QLatin1String("/R2EZoziv.txt");
}

bool writeLinksFile(const QList<FileTreeModel *> &models, int form, bool useTimeRange,
                    const QString &pathFilter)
{
    std::optional<TimeRange> range;
    if (useTimeRange)
        range = TimeRange::fromSettings();
    const QStringList lines = exportedLinks(models, form, range, pathFilter);

    const QString path = linksFilePath();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning() << Q_FUNC_INFO << "Can't open:" << path << file.errorString();
        return false;
    }
    {
        QTextStream stream(&file);
        stream.setEncoding(QStringConverter::System);
        for (const QString &line : lines)
            stream << line << "\r\n";
    }
    if (!commitSaveFile(file)) {
        qWarning() << Q_FUNC_INFO << "Can't write:" << path << file.errorString();
        return false;
    }
    if (editorWanted())
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    return true;
}
