#pragma once

#include <QAbstractItemModel>
#include <QList>
#include <QVariant>

// A flat table model whose rows are lists of variant values. The display and edit roles
// read and write one plane of values (the text rows), the decoration role a second,
// parallel plane (the decoration rows). The header labels fix the column count.
//
// Every row should be given as many values as there are headers; a cell that a row lacks
// reads as an invalid value.
class ItemModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    explicit ItemModel(const QList<QVariant> &headers, QObject *parent = nullptr);
    ~ItemModel() override;

    QModelIndex index(int row, int column,
                      const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // Inserts exactly one row at `row` (0 .. rowCount(), else false), holding the values
    // handed over by insertRow, or an empty row when called directly; only that one row is
    // announced, whatever `count` says.
    bool insertRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    // False when the model has no rows. Otherwise removes the rows from `row` to
    // row + count - 1 that exist (announcing just those) and answers true.
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // A copy of the text row `row` (empty for a row outside the table).
    virtual QList<QVariant> rowValues(int row) const;
    // The display value of one cell.
    virtual QVariant cell(int row, int column) const;
    // Replaces the text row `row` and announces the whole row as changed.
    virtual void setRowValues(int row, const QList<QVariant> &values);
    // Sets the display value of one cell.
    virtual bool setCell(int row, int column, const QVariant &value);
    virtual bool appendRow(const QList<QVariant> &values);
    virtual bool insertRow(int row, const QList<QVariant> &values);
    virtual bool removeRow(int row);
    // Removes rows from the end, or appends rows of invalid values, until there are `rows`.
    virtual void setRowCount(int rows);

private:
    bool inTable(const QModelIndex &index) const;

    QList<QVariant> headers;
    QList<QList<QVariant>> textRows;
    QList<QList<QVariant>> decorationRows;
    QList<QVariant> pendingRow;
};
