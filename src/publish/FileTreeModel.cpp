#include "publish/FileTreeModel.h"

#include "models/Formatters.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString parentOf(const QString &path)
{
    const qsizetype at = path.lastIndexOf(QLatin1Char('/'));
    return at == 0 ? QStringLiteral("/") : path.left(at);
}

QString nameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

FileTreeModel::FileTreeModel(const QStringList &headers, QObject *parent)
    : TreeModel(headers, parent)
{
}

FileTreeModel::~FileTreeModel() = default;

QStringList FileTreeModel::headerTexts()
{
    return {QObject::tr("Name"), QObject::tr("Size"), QObject::tr("State"),
            QObject::tr("Public Time"), QObject::tr("Hash Number")};
}

QString FileTreeModel::publicingText()
{
    return tr("Public...");
}

QString FileTreeModel::publicingText(int percent)
{
    return tr("Public... %1%").arg(percent);
}

void FileTreeModel::setRootPath(const QString &path)
{
    // Cleaned, so that a trailing separator does not keep the children from finding it.
    root = QDir::cleanPath(QDir::fromNativeSeparators(path));
}

TreeModelItem *FileTreeModel::appendRow(const QString &path)
{
    const auto parent = pathIndex.constFind(parentOf(path));
    if (parent == pathIndex.constEnd())
        return nullptr;
    const int row = rowCount(*parent);
    if (!insertRows(row, 1, *parent))
        return nullptr;
    TreeModelItem *item = itemFor(*parent)->child(row);
    item->setExtra(path);
    if (!rowOfPath.contains(path))
        rowOfPath.insert(path, item);
    return item;
}

void FileTreeModel::setDirectories(const QStringList &directories)
{
    pathIndex.insert(root, QModelIndex());
    for (const QString &path : directories) {
        TreeModelItem *item = appendRow(path);
        if (!item)
            continue;
        const QModelIndex index = createIndex(item->rowInParent(), NameColumn, item);
        setData(index, nameOf(path), Qt::EditRole);
        pathIndex.insert(path, index);
        directoryPaths << path;
    }
}

void FileTreeModel::setMovieFiles(const QStringList &files, Sizes sizes)
{
    const QString state = publicingText();
    for (const QString &path : files) {
        TreeModelItem *item = appendRow(path);
        if (!item)
            continue;
        item->setData(NameColumn, nameOf(path));
        item->setData(SizeColumn,
                      sizes == Sizes::Read ? formatSize(QFileInfo(path).size()) : QString());
        item->setData(StateColumn, state);
        item->setData(PublicTimeColumn, QString());
        item->setData(HashColumn, QString());
        moviePaths << path;
        moviesByName[nameOf(path)] << path;
    }
}

void FileTreeModel::setMovieSize(const QModelIndex &row, qint64 size)
{
    setData(row.siblingAtColumn(SizeColumn), formatSize(size));
}

QModelIndex FileTreeModel::indexOfFile(const QString &path) const
{
    TreeModelItem *item = rowOfPath.value(path);
    if (!item || item->data(NameColumn).toString() != nameOf(path))
        return QModelIndex();
    return createIndex(item->rowInParent(), NameColumn, item);
}

QModelIndex FileTreeModel::indexOfDirectory(const QString &path) const
{
    return pathIndex.value(path);
}

QString FileTreeModel::pathOf(const QModelIndex &index) const
{
    return index.isValid() ? itemFor(index.siblingAtColumn(NameColumn))->extra().toString()
                           : QString();
}

QStringList FileTreeModel::moviesNamedLike(const QString &path) const
{
    return moviesByName.value(nameOf(path));
}

QVariant FileTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    switch (role) {
    case Qt::DisplayRole: {
        // Times are kept as the files report them; the operator reads local time.
        const QVariant value = itemFor(index)->data(index.column());
        if (value.typeId() == QMetaType::QDateTime)
            return value.toDateTime().toLocalTime();
        return value;
    }
    case Qt::EditRole:
        return itemFor(index)->data(index.column());
    default:
        return QVariant();
    }
}

bool FileTreeModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // An invalid index would reach the root item, whose cells are the headers.
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    if (!TreeModel::setData(index, value, role))
        return false;
    if (index.column() == HashColumn)
        ++hashCellsSet;
    return true;
}
