#pragma once

#include <QAbstractItemModel>
#include <QList>
#include <QStringList>
#include <QVariant>
#include <QVector>

// One node of a TreeModel: a row of cells and its child rows. The root node's cells are
// the horizontal header labels. Deleting a node deletes its children.
class TreeModelItem
{
public:
    explicit TreeModelItem(const QVector<QVariant> &cells, TreeModelItem *parent = nullptr);
    ~TreeModelItem();

    TreeModelItem(const TreeModelItem &) = delete;
    TreeModelItem &operator=(const TreeModelItem &) = delete;

    // The child at `row`; null outside 0 .. childCount() - 1.
    TreeModelItem *child(int row) const;
    int childCount() const;
    // This item's index among its parent's children; 0 for the root, -1 when the parent
    // does not list it.
    int rowInParent() const;
    // Number of cells.
    int columnCount() const;
    // The cell `column`; an invalid value outside the cells.
    QVariant data(int column) const;
    // Stores a cell; false outside the cells.
    bool setData(int column, const QVariant &value);
    // Inserts `count` new children at `position`, each with `columns` invalid cells.
    // False when `position` is negative or greater than childCount().
    bool insertChildren(int position, int count, int columns);
    // Deletes `count` children from `position`. False when `position` is negative or
    // position + count exceeds childCount().
    bool removeChildren(int position, int count);
    // Inserts `columns` invalid cells at `position` here and in every descendant. False
    // when `position` is negative or greater than columnCount().
    bool insertColumns(int position, int columns);
    // Removes `columns` cells from `position` here and in every descendant. False when
    // `position` is negative or position + columns exceeds columnCount().
    bool removeColumns(int position, int columns);
    // Null for the root.
    TreeModelItem *parent() const;

    // One more value per node for a subclass's own use; the tree model never reads it.
    // Invalid until set.
    QVariant extra() const;
    void setExtra(const QVariant &value);

private:
    QList<TreeModelItem *> children;
    QVector<QVariant> cells;
    TreeModelItem *parentItem;
    QVariant extraValue;
};

// An editable tree model over TreeModelItem nodes. Subclasses override data and setData.
class TreeModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    // The root gets one cell per header text; the model starts without rows.
    explicit TreeModel(const QStringList &headers, QObject *parent = nullptr);
    ~TreeModel() override;

    QModelIndex index(int row, int column,
                      const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                       int role = Qt::EditRole) override;
    bool insertRows(int position, int rows, const QModelIndex &parent = QModelIndex()) override;
    bool insertColumns(int position, int columns,
                       const QModelIndex &parent = QModelIndex()) override;
    bool removeRows(int position, int rows, const QModelIndex &parent = QModelIndex()) override;
    bool removeColumns(int position, int columns,
                       const QModelIndex &parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The item of a valid index; the root item for an invalid index or a null pointer.
    TreeModelItem *itemFor(const QModelIndex &index) const;

protected:
    // Owned; its cells are the header labels, its children the top-level rows.
    TreeModelItem *rootItem;
};
