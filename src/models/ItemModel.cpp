#include "models/ItemModel.h"

// The model is flat: the cells of the table have no children. rowCount() therefore answers
// 0 for a valid parent and index() gives no index below a cell, so that tree views show no
// expanders and every index agrees with parent(). For the same reason the root (the
// invalid index) reports no item flags.

ItemModel::ItemModel(const QList<QVariant> &headers, QObject *parent)
    : QAbstractItemModel(parent), headers(headers)
{
}

ItemModel::~ItemModel() = default;

QModelIndex ItemModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid())
        return QModelIndex();
    if (row < 0 || row >= textRows.size() || column < 0 || column >= headers.size())
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex ItemModel::parent(const QModelIndex &) const
{
    return QModelIndex();
}

int ItemModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return int(textRows.size());
}

int ItemModel::columnCount(const QModelIndex &) const
{
    return int(headers.size());
}

bool ItemModel::inTable(const QModelIndex &index) const
{
    return index.isValid() && index.row() < textRows.size() && index.column() < headers.size();
}

QVariant ItemModel::data(const QModelIndex &index, int role) const
{
    if (!inTable(index))
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return textRows.at(index.row()).value(index.column());
    case Qt::DecorationRole:
        return decorationRows.at(index.row()).value(index.column());
    case Qt::ToolTipRole: {
        // The whole text of a cell the view may cut, such as a file's full path.
        const QVariant text = textRows.at(index.row()).value(index.column());
        return text.typeId() == QMetaType::QString ? text : QVariant();
    }
    default:
        return QVariant();
    }
}

static void storeCell(QList<QVariant> &row, int column, const QVariant &value)
{
    while (row.size() <= column)
        row.append(QVariant());
    row[column] = value;
}

bool ItemModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!inTable(index))
        return false;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        storeCell(textRows[index.row()], index.column(), value);
        break;
    case Qt::DecorationRole:
        storeCell(decorationRows[index.row()], index.column(), value);
        break;
    default:
        return false;
    }
    emit dataChanged(index, index);
    return true;
}

QVariant ItemModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Horizontal)
        return headers.value(section);
    return QAbstractItemModel::headerData(section, orientation, role);
}

bool ItemModel::insertRows(int row, int, const QModelIndex &)
{
    const QList<QVariant> values = pendingRow;
    pendingRow.clear();
    if (row < 0 || row > textRows.size())
        return false;
    // Exactly one row goes in, so exactly one row is announced.
    beginInsertRows(QModelIndex(), row, row);
    textRows.insert(row, values);
    decorationRows.insert(row, QList<QVariant>(values.size()));
    endInsertRows();
    return true;
}

bool ItemModel::removeRows(int row, int count, const QModelIndex &)
{
    const int rows = int(textRows.size());
    if (rows == 0)
        return false;
    // Only the rows that exist are announced and removed; a range reaching past the end
    // removes what there is.
    if (row < 0 || row >= rows || count <= 0)
        return true;
    const int last = int(qMin<qint64>(qint64(row) + count - 1, rows - 1));
    beginRemoveRows(QModelIndex(), row, last);
    for (int i = row; i <= last; ++i) {
        textRows.removeAt(row);
        decorationRows.removeAt(row);
    }
    endRemoveRows();
    return true;
}

Qt::ItemFlags ItemModel::flags(const QModelIndex &index) const
{
    // The root (an invalid index) is no cell and keeps the base class's answer.
    if (!index.isValid())
        return QAbstractItemModel::flags(index);
    return QAbstractItemModel::flags(index) | Qt::ItemIsEditable;
}

QList<QVariant> ItemModel::rowValues(int row) const
{
    return textRows.value(row);
}

QVariant ItemModel::cell(int row, int column) const
{
    return data(index(row, column), Qt::DisplayRole);
}

void ItemModel::setRowValues(int row, const QList<QVariant> &values)
{
    if (row < 0 || row >= textRows.size())
        return;
    textRows[row] = values;
    if (columnCount() > 0)
        emit dataChanged(createIndex(row, 0), createIndex(row, columnCount() - 1));
}

bool ItemModel::setCell(int row, int column, const QVariant &value)
{
    return setData(index(row, column), value, Qt::DisplayRole);
}

bool ItemModel::appendRow(const QList<QVariant> &values)
{
    return insertRow(rowCount(), values);
}

bool ItemModel::insertRow(int row, const QList<QVariant> &values)
{
    pendingRow = values;
    return insertRows(row, 1);
}

bool ItemModel::removeRow(int row)
{
    return removeRows(row, 1);
}

void ItemModel::setRowCount(int rows)
{
    const int current = rowCount();
    if (rows < current) {
        removeRows(rows, current - rows);
        return;
    }
    const QList<QVariant> empty(columnCount());
    for (int i = current; i < rows; ++i)
        appendRow(empty);
}
