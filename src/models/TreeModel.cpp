/*
 * Implements an editable tree as nodes that own their children, and a Qt model that maps indexes
 * onto them. An index carries its node's pointer; itemFor turns it back into the node and falls
 * back to the root, whose cells double as the header labels and whose size sets the column count.
 * Reads and edits go through that lookup. Structural changes check the range, announce, change the
 * nodes and then close the announcement, so changing the nodes directly would leave views unaware.
 */
#include "models/TreeModel.h"

// ---------------------------------------------------------------------------------------
// TreeModelItem

TreeModelItem::TreeModelItem(const QVector<QVariant> &cells, TreeModelItem *parent)
    : cells(cells), parentItem(parent)
{
}

TreeModelItem::~TreeModelItem()
{
    // Deletion runs down the whole subtree. The node does not leave its parent's list, so whoever
    // deletes it must unlink it first, as removeChildren does.
    qDeleteAll(children);
}

TreeModelItem *TreeModelItem::child(int row) const
{
    return children.value(row, nullptr);
}

int TreeModelItem::childCount() const
{
    return int(children.size());
}

int TreeModelItem::rowInParent() const
{
    if (!parentItem)
        return 0;
    // A linear search among the siblings, so its cost grows with their number; TreeModel::parent
    // pays it for nested rows.
    return int(parentItem->children.indexOf(const_cast<TreeModelItem *>(this)));
}

int TreeModelItem::columnCount() const
{
    return int(cells.size());
}

QVariant TreeModelItem::data(int column) const
{
    return cells.value(column);
}

bool TreeModelItem::setData(int column, const QVariant &value)
{
    if (column < 0 || column >= cells.size())
        return false;
    cells[column] = value;
    return true;
}

bool TreeModelItem::insertChildren(int position, int count, int columns)
{
    if (position < 0 || position > children.size())
        return false;
    // Every new child goes in at the same position and pushes the earlier ones down; the order
    // does not matter as all are blank. A zero or negative count inserts nothing and still
    // succeeds.
    for (int i = 0; i < count; ++i)
        children.insert(position, new TreeModelItem(QVector<QVariant>(qMax(columns, 0)), this));
    return true;
}

bool TreeModelItem::removeChildren(int position, int count)
{
    // The sum is widened to 64 bits: position 1 with count 2147483647 gives 2147483648 and is
    // refused, where an int would overflow.
    if (position < 0 || qint64(position) + count > children.size())
        return false;
    // The list closes up after each removal, so the same position serves again: taking 2 from
    // position 1 of A, B, C, D deletes B, then C.
    for (int i = 0; i < count; ++i)
        delete children.takeAt(position);
    return true;
}

bool TreeModelItem::insertColumns(int position, int columns)
{
    if (position < 0 || position > cells.size())
        return false;
    for (int i = 0; i < columns; ++i)
        cells.insert(position, QVariant());
    // Descendants follow so that their cells stay lined up with the header labels; their own
    // results are not passed on.
    for (TreeModelItem *child : std::as_const(children))
        child->insertColumns(position, columns);
    return true;
}

bool TreeModelItem::removeColumns(int position, int columns)
{
    if (position < 0 || qint64(position) + columns > cells.size())
        return false;
    if (columns > 0)
        cells.remove(position, columns);
    for (TreeModelItem *child : std::as_const(children))
        child->removeColumns(position, columns);
    return true;
}

TreeModelItem *TreeModelItem::parent() const
{
    return parentItem;
}

QVariant TreeModelItem::extra() const
{
    return extraValue;
}

void TreeModelItem::setExtra(const QVariant &value)
{
    extraValue = value;
}

// ---------------------------------------------------------------------------------------
// TreeModel
//
// Children hang off column 0 only: an index in another column has no rows below it, so
// every index the model hands out agrees with parent() and views and proxies see one
// consistent tree. Insertions and removals are checked before they are announced, so a
// request that changes nothing sends no signals.

TreeModel::TreeModel(const QStringList &headers, QObject *parent) : QAbstractItemModel(parent)
{
    QVector<QVariant> rootCells;
    rootCells.reserve(headers.size());
    for (const QString &header : headers)
        rootCells << header;
    rootItem = new TreeModelItem(rootCells);
}

TreeModel::~TreeModel()
{
    delete rootItem;
}

TreeModelItem *TreeModel::itemFor(const QModelIndex &index) const
{
    if (index.isValid()) {
        if (auto *item = static_cast<TreeModelItem *>(index.internalPointer()))
            return item;
    }
    return rootItem;
}

QModelIndex TreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return QModelIndex();
    // A row out of range yields a null child and so an invalid index. The index stores the bare
    // node pointer, so it is good only while that node lives.
    if (TreeModelItem *child = itemFor(parent)->child(row))
        return createIndex(row, column, child);
    return QModelIndex();
}

QModelIndex TreeModel::parent(const QModelIndex &index) const
{
    if (!index.isValid())
        return QModelIndex();
    TreeModelItem *parentItem = itemFor(index)->parent();
    // Top-level rows hang off the root, which views know only as the invalid index.
    if (!parentItem || parentItem == rootItem)
        return QModelIndex();
    return createIndex(parentItem->rowInParent(), 0, parentItem);
}

int TreeModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return itemFor(parent)->childCount();
}

int TreeModel::columnCount(const QModelIndex &) const
{
    return rootItem->columnCount();
}

QVariant TreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    return itemFor(index)->data(index.column());
}

bool TreeModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole)
        return false;
    // An invalid index resolves to the root, but its column of -1 makes the store fail, so the
    // header labels stay untouched.
    const bool result = itemFor(index)->setData(index.column(), value);
    if (result)
        emit dataChanged(index, index);
    return result;
}

QVariant TreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return rootItem->data(section);
    return QVariant();
}

bool TreeModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                              int role)
{
    if (role != Qt::EditRole || orientation != Qt::Horizontal)
        return false;
    const bool result = rootItem->setData(section, value);
    if (result)
        emit headerDataChanged(orientation, section, section);
    return result;
}

Qt::ItemFlags TreeModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
}

// Rows always hang off column 0 of their parent row; this is the index under which they
// are announced.
static QModelIndex rowParent(const QModelIndex &parent)
{
    return parent.isValid() && parent.column() != 0 ? parent.siblingAtColumn(0) : parent;
}

bool TreeModel::insertRows(int position, int rows, const QModelIndex &parent)
{
    TreeModelItem *parentItem = itemFor(parent);
    if (position < 0 || position > parentItem->childCount())
        return false;
    // Qt's begin call needs a last row that is not before the first, so an empty request skips the
    // signals; it changes nothing and returns true.
    if (rows <= 0)
        return parentItem->insertChildren(position, rows, rootItem->columnCount());
    // The last row is inclusive: 2 rows at position 3 are announced as 3 to 4. New rows get as
    // many cells as the root has, which keeps them level with the headers.
    beginInsertRows(rowParent(parent), position, position + rows - 1);
    const bool result = parentItem->insertChildren(position, rows, rootItem->columnCount());
    endInsertRows();
    return result;
}

bool TreeModel::removeRows(int position, int rows, const QModelIndex &parent)
{
    TreeModelItem *parentItem = itemFor(parent);
    if (position < 0 || qint64(position) + rows > parentItem->childCount())
        return false;
    if (rows <= 0)
        return parentItem->removeChildren(position, rows);
    // Views must hear of the removal while the nodes still exist, since their indexes point at
    // them.
    beginRemoveRows(rowParent(parent), position, position + rows - 1);
    const bool result = parentItem->removeChildren(position, rows);
    endRemoveRows();
    return result;
}

bool TreeModel::insertColumns(int position, int columns, const QModelIndex &parent)
{
    if (position < 0 || position > rootItem->columnCount())
        return false;
    if (columns <= 0)
        return rootItem->insertColumns(position, columns);
    beginInsertColumns(parent, position, position + columns - 1);
    const bool result = rootItem->insertColumns(position, columns);
    endInsertColumns();
    return result;
}

bool TreeModel::removeColumns(int position, int columns, const QModelIndex &parent)
{
    if (position < 0 || qint64(position) + columns > rootItem->columnCount())
        return false;
    bool result;
    if (columns <= 0) {
        result = rootItem->removeColumns(position, columns);
    } else {
        beginRemoveColumns(parent, position, position + columns - 1);
        result = rootItem->removeColumns(position, columns);
        endRemoveColumns();
    }
    // Without columns no cell is left to show, so the top-level rows go too. This waits until the
    // column removal is closed, as removeRows announces its own change.
    if (rootItem->columnCount() == 0)
        removeRows(0, rowCount());
    return result;
}

// The outline: one row per line; the number of leading spaces is the line's depth; the
// rest, trimmed, holds the cell texts separated by tabs. A deeper line goes below the last
// row of the current level (if that level has a row yet); a shallower line climbs back to
// the nearest level whose depth is not greater than its own.
