/*
 * Holds a directory's subdirectories and movie files as a tree, with hashes beside it that find
 * rows by path and movies by file name. Filling has an order: setRootPath(), setDirectories(),
 * then setMovieFiles(), because a row is attached to a parent looked up by path. A movie's state,
 * hash and publish time are one Publication value in its State cell. setHashing(), setPublished()
 * and setFailed() read that value, change it and store it through setPublication(), which also
 * keeps the row counts; data() draws three columns from it.
 */
#include "publish/FileTreeModel.h"

#include "common/PathHelpers.h"
#include "models/Formatters.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

QString parentOf(const QString &path)
{
    return splitPath(path).dir;
}

QString nameOf(const QString &path)
{
    return splitPath(path).name;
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

QString FileTreeModel::publicedText()
{
    // The texts belong to the published-directory page's translations.
    return QCoreApplication::translate("FileManagerDialog", "Publiced");
}

QString FileTreeModel::publicFailedText()
{
    return QCoreApplication::translate("FileManagerDialog", "Public failed!");
}

// Listed leaves the switch and gets the text without a percentage; Hashing at 45 gives "Public...
// 45%".
QString FileTreeModel::stateText(const Publication &publication)
{
    switch (publication.state) {
    case PublicationState::Listed:
        break;
    case PublicationState::Hashing:
        return publicingText(publication.percent);
    case PublicationState::Published:
        return publicedText();
    case PublicationState::Failed:
        return publicFailedText();
    }
    return publicingText();
}

// Must run before setDirectories(), which registers root as the parent of the top-level rows.
// "/films/" is stored as "/films".
void FileTreeModel::setRootPath(const QString &path)
{
    // Cleaned, so that a trailing separator does not keep the children from finding it.
    root = QDir::cleanPath(QDir::fromNativeSeparators(path));
}

// Returns null when the parent path is not registered. With root "/m", the file "/m/a/x.mkv" gets
// a row only if setDirectories() has already been given "/m/a".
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
    // A path listed twice gets two rows; lookups by path keep finding the first.
    if (!rowOfPath.contains(path))
        rowOfPath.insert(path, item);
    return item;
}

// Parents must come before their children in the list: a path whose parent is not yet in pathIndex
// is skipped, and so are the paths below it.
void FileTreeModel::setDirectories(const QStringList &directories)
{
    // An invalid index stands for the invisible root item, so children of root become top-level
    // rows.
    pathIndex.insert(root, QModelIndex());
    for (const QString &path : directories) {
        TreeModelItem *item = appendRow(path);
        if (!item)
            continue;
        const QModelIndex index = createIndex(item->rowInParent(), NameColumn, item);
        setData(index, nameOf(path), Qt::EditRole);
        // A plain QModelIndex goes stale when its row moves; appendRow() adds after the last row,
        // so earlier entries keep their row numbers.
        pathIndex.insert(path, index);
        directoryPaths << path;
    }
}

void FileTreeModel::setMovieFiles(const QStringList &files, Sizes sizes)
{
    const QVariant listed = QVariant::fromValue(Publication());
    for (const QString &path : files) {
        TreeModelItem *item = appendRow(path);
        if (!item)
            continue;
        // One string for the cell and the index of names.
        const QString name = nameOf(path);
        item->setData(NameColumn, name);
        item->setData(SizeColumn,
                      sizes == Sizes::Read ? formatSize(QFileInfo(path).size()) : QString());
        // The publication lives in the State cell; the time and hash cells are drawn from it.
        item->setData(StateColumn, listed);
        moviePaths << path;
        // movieOfName keeps the first movie of a name, and a list is made only when a second one
        // turns up. After "/m/a/x.mkv" and "/m/b/x.mkv", movieOfName has the first path and
        // namesakesOfName has both, in listing order.
        const auto first = movieOfName.constFind(name);
        if (first == movieOfName.constEnd()) {
            movieOfName.insert(name, path);
            continue;
        }
        QStringList &namesakes = namesakesOfName[name];
        if (namesakes.isEmpty())
            namesakes << *first;
        namesakes << path;
    }
}

void FileTreeModel::setMovieSize(const QModelIndex &row, qint64 size)
{
    setData(row.siblingAtColumn(SizeColumn), formatSize(size));
}

FileTreeModel::Publication FileTreeModel::publicationOf(const QModelIndex &row) const
{
    if (!row.isValid())
        return Publication();
    const QVariant cell = itemFor(row.siblingAtColumn(NameColumn))->data(StateColumn);
    return cell.canConvert<Publication>() ? cell.value<Publication>() : Publication();
}

void FileTreeModel::setPublication(const QModelIndex &row, const Publication &publication)
{
    if (!row.isValid())
        return;
    TreeModelItem *item = itemFor(row.siblingAtColumn(NameColumn));
    const QVariant old = item->data(StateColumn);
    // Directory rows have no publication.
    if (!old.canConvert<Publication>())
        return;
    // A valid hash counts a row as published whatever its state; Failed counts only without one.
    // The old value is taken out and the new one added: going from Failed without a hash to
    // Published with a valid one gives failedRows - 1 and publishedRows + 1, while hashing a
    // published row again changes neither.
    const auto counts = [this](const Publication &p, int step) {
        if (isValidHash(p.hash))
            publishedRows += step;
        else if (p.state == PublicationState::Failed)
            failedRows += step;
    };
    counts(old.value<Publication>(), -1);
    counts(publication, 1);
    item->setData(StateColumn, QVariant::fromValue(publication));
    emit dataChanged(row.siblingAtColumn(StateColumn), row.siblingAtColumn(HashColumn));
}

// Starts from the stored publication, so an earlier hash and publish time survive a new hashing.
void FileTreeModel::setHashing(const QModelIndex &row, int percent)
{
    Publication publication = publicationOf(row);
    publication.state = PublicationState::Hashing;
    publication.percent = percent;
    setPublication(row, publication);
}

void FileTreeModel::setPublished(const QModelIndex &row, const big_number &hash,
                                 const QDateTime &time)
{
    Publication publication = publicationOf(row);
    publication.state = PublicationState::Published;
    publication.hash = hash;
    publication.publishTime = time;
    setPublication(row, publication);
}

// The hash is kept, so a row that already had a valid one still counts as published and still
// shows it.
void FileTreeModel::setFailed(const QModelIndex &row)
{
    Publication publication = publicationOf(row);
    publication.state = PublicationState::Failed;
    setPublication(row, publication);
}

// rowOfPath holds directories too, so their paths are found as well. A row whose Name cell no
// longer equals the last part of the path is treated as not found.
QModelIndex FileTreeModel::indexOfFile(const QString &path) const
{
    TreeModelItem *item = rowOfPath.value(path);
    if (!item || item->data(NameColumn).toString() != nameOf(path))
        return QModelIndex();
    return createIndex(item->rowInParent(), NameColumn, item);
}

// The root and an unknown path both give an invalid index, so a caller cannot tell them apart by
// the result.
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
    const QString name = nameOf(path);
    const auto namesakes = namesakesOfName.constFind(name);
    if (namesakes != namesakesOfName.constEnd())
        return *namesakes;
    const auto only = movieOfName.constFind(name);
    return only != movieOfName.constEnd() ? QStringList{*only} : QStringList();
}

QVariant FileTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    const TreeModelItem *item = itemFor(index);
    const QVariant stateCell = item->data(StateColumn);
    // Directory rows hold no Publication and fall through to their stored cells.
    if (index.column() >= StateColumn && stateCell.canConvert<Publication>()) {
        const Publication publication = stateCell.value<Publication>();
        switch (index.column()) {
        case StateColumn:
            return stateText(publication);
        case HashColumn:
            return isValidHash(publication.hash) ? hashToHex(publication.hash) : QString();
        case PublicTimeColumn:
            if (!publication.publishTime.isValid())
                return QString();
            // Times are kept as the files report them; the operator reads local time.
            return role == Qt::DisplayRole ? publication.publishTime.toLocalTime()
                                           : publication.publishTime;
        default:
            break;
        }
    }
    return item->data(index.column());
}

bool FileTreeModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // An invalid index would reach the root item, whose cells are the headers. The
    // publication cells change only through their setters.
    if (!index.isValid() || role != Qt::EditRole || index.column() >= StateColumn)
        return false;
    return TreeModel::setData(index, value, role);
}
