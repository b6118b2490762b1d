/*
 * Exercises a tree-shaped item model and its node type through the public Qt model interface,
 * checking values, index relations and the change signals a view depends on. Test trees are mostly
 * built from indented text by a helper that uses the model's own insert and set operations, so a
 * broken insert shows up across the tests. Results are read back as a compact string, by a
 * recursive check that indices and items agree, and by signal spies whose arguments are decoded
 * into ranges. The last tests put Qt's own model checker and a sorting proxy on top, which catch
 * wrong or missing change announcements.
 */
#include "models/TreeModel.h"

#include "TestEnvironment.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStringListModel>

namespace {
// The tree as text: column 0 of every row, children in brackets, e.g. "A[B[C],D],E".
QString shape(const QAbstractItemModel &model, const QModelIndex &parent = QModelIndex())
{
    // Takes the abstract base class, so the same helper reads the tree model and a proxy over it.
    // A cell without a value turns into an empty string, so an unset row still shows as an empty
    // place between commas.
    QStringList parts;
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex idx = model.index(r, 0, parent);
        QString part = idx.data().toString();
        // A leaf gets no brackets, which keeps "A" distinct from "A[B]" and ends the recursion.
        if (model.rowCount(idx) > 0)
            part += "[" + shape(model, idx) + "]";
        parts << part;
    }
    return parts.join(",");
}

// Every index agrees with its parent, its row and its item, all the way down.
void checkConsistent(const TreeModel &model, const QModelIndex &parent = QModelIndex())
{
    // For the invalid parent this is the root item, so the top level is checked by the same code
    // as deeper ones. A failing QCOMPARE or QVERIFY returns from this helper alone: the test is
    // marked as failed, but its caller carries on.
    TreeModelItem *parentItem = model.itemFor(parent);
    QCOMPARE(model.rowCount(parent), parentItem->childCount());
    for (int r = 0; r < model.rowCount(parent); ++r) {
        for (int c = 0; c < model.columnCount(parent); ++c) {
            const QModelIndex idx = model.index(r, c, parent);
            QVERIFY(idx.isValid());
            QCOMPARE(idx.row(), r);
            QCOMPARE(idx.column(), c);
            // Also compares row and column of the parent index, so a parent reported with an
            // outdated row fails here even when it points to the right item.
            QCOMPARE(model.parent(idx), parent);
            TreeModelItem *item = model.itemFor(idx);
            QCOMPARE(item, parentItem->child(r));
            QCOMPARE(item->parent(), parentItem);
            QCOMPARE(item->rowInParent(), r);
            // Compares with the header's column count: a row that missed a column insert or
            // removal is found here, at whatever depth it lies.
            QCOMPARE(item->columnCount(), model.columnCount());
        }
        // Descends through column 0, since indices in other columns have no children.
        checkConsistent(model, model.index(r, 0, parent));
    }
}

// The part shared by the row and column signals: the parent and an inclusive range. Three rows
// inserted at 0 are first 0, last 2.
struct Range
{
    QModelIndex parent;
    int first;
    int last;
};

// The entry i must already be recorded by the spy, or at() is out of range. The parent comes back
// as a plain index from the moment of the signal, so compare it before later changes move its row.
Range rangeOf(const QSignalSpy &spy, int i)
{
    const QList<QVariant> &args = spy.at(i);
    return {args.at(0).value<QModelIndex>(), args.at(1).toInt(), args.at(2).toInt()};
}

// Adds fixture rows through the model's own operations: one row per non-empty line, below
// the nearest earlier line with fewer leading spaces, cells separated by tabs.
void addRows(TreeModel &model, const QString &rows)
{
    // The chain of rows that can still take children, outermost first, each with its indentation.
    // Persistent indices are used because the model changes between storing an entry and using it
    // as a parent.
    QList<QPair<int, QPersistentModelIndex>> open;
    for (const QString &line : rows.split(QLatin1Char('\n'))) {
        int depth = 0;
        while (depth < line.size() && line.at(depth) == QLatin1Char(' '))
            ++depth;
        const QString text = line.mid(depth).trimmed();
        // Skipped before the chain is touched, so a blank line does not end the current parent.
        if (text.isEmpty())
            continue;
        // Drops rows indented as deeply or deeper, leaving the nearest shallower one as parent. In
        // kOutline, Tidy at 4 drops Deep (8) and Compose (4) and goes below Getting Started (0).
        // Depths are only compared, so the step width may vary, as with the 3 spaces before "Child
        // of second".
        while (!open.isEmpty() && open.last().first >= depth)
            open.removeLast();
        const QModelIndex parent = open.isEmpty() ? QModelIndex() : QModelIndex(open.last().second);
        // Appending keeps siblings in the order of the text.
        const int row = model.rowCount(parent);
        QVERIFY(model.insertRows(row, 1, parent));
        // Empty parts are dropped, so two tabs in a row act as one and a cell in the middle cannot
        // be left blank. Cells that are not given stay invalid.
        const QStringList cells = text.split(QLatin1Char('\t'), Qt::SkipEmptyParts);
        for (int column = 0; column < cells.size(); ++column)
            QVERIFY(model.setData(model.index(row, column, parent), cells.at(column)));
        open.append({depth, QPersistentModelIndex(model.index(row, 0, parent))});
    }
}

// Reads as Getting Started[Compose[Deep],Tidy],Second[Child of second]. It mixes rows with and
// without a second cell, three levels, a blank line and uneven indentation.
const QString kOutline = QStringLiteral("Getting Started\tHow to\n"
                                        "    Compose\tText\n"
                                        "        Deep\n"
                                        "    Tidy\n"
                                        "\n"
                                        "Second\n"
                                        "   Child of second\n");

// A subclass in the manner of the directory and navigation models.
class PathModel : public TreeModel
{
public:
    PathModel() : TreeModel({"Name", "Size"}, nullptr) {}
    // Overriding the virtual function is enough for idx.data() to arrive here. The role has no
    // default value in this signature, so a direct call on a PathModel must name it.
    QVariant data(const QModelIndex &index, int role) const override
    {
        // The validity check matters because itemFor maps an invalid index to the root item. The
        // extra value belongs to the row's item, so the tooltip is the same in each column.
        if (index.isValid() && role == Qt::ToolTipRole)
            return itemFor(index)->extra();
        return TreeModel::data(index, role);
    }
    // Compiles only while rootItem stays accessible to subclasses, and shows that the root's cells
    // are the header cells.
    int headerCells() const { return rootItem->columnCount(); }
};
} // namespace

// Qt Test runs the private slots one by one in the order declared here. They share no state: each
// builds its own model or items, so they can be reordered or run singly.
class TreeModelTest : public QObject
{
    Q_OBJECT
private slots:
    void emptyTree();
    void headers();
    void indexRules();
    void parentAndRowIndices();
    void indicesAfterRemovingSiblings();
    void insertRowsSignals();
    void insertRowsUnderOtherColumn();
    void insertRowsRejected();
    void removeRowsSignals();
    void removeRowsRejected();
    void setDataAndFlags();
    void setHeaderData();
    void insertColumns();
    void removeColumns();
    void removeAllColumnsRemovesRows();
    void columnsRejected();
    void itemFor();
    void subclassUsesExtra();
    void itemOperations();
    void itemOrphanRow();
    void modelTester();
    void throughProxy();
};

void TreeModelTest::emptyTree()
{
    TreeModel model({"Name", "Size", "State"}, nullptr);
    QCOMPARE(model.columnCount(), 3);
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(!model.index(0, 0).isValid());

    QVERIFY(model.insertRows(0, 2, QModelIndex()));
    QCOMPARE(model.rowCount(), 2);
    // Inserted rows have a valid index for each column but no value until setData is called.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            QVERIFY(!model.index(r, c).data().isValid());

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Writing takes the edit role, while reading gives the same value for the display and edit
    // roles. The display-role write must fail and stay silent, which is why the spy counts one
    // change for two calls.
    QVERIFY(model.setData(model.index(0, 0), "first", Qt::EditRole));
    QVERIFY(!model.setData(model.index(1, 0), "second", Qt::DisplayRole));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(model.index(0, 0).data(), QVariant("first"));
    QCOMPARE(model.index(0, 0).data(Qt::EditRole), QVariant("first"));
    QVERIFY(!model.index(1, 0).data().isValid());
    checkConsistent(model);
}

void TreeModelTest::headers()
{
    TreeModel model({"Name", "Size"}, nullptr);
    QCOMPARE(model.headerData(0, Qt::Horizontal), QVariant(QString("Name")));
    // QVariant comparison may convert between types, so the stored type is checked separately.
    QCOMPARE(model.headerData(0, Qt::Horizontal).userType(), QMetaType::QString);
    QCOMPARE(model.headerData(1, Qt::Horizontal), QVariant("Size"));
    QVERIFY(!model.headerData(2, Qt::Horizontal).isValid());
    QVERIFY(!model.headerData(-1, Qt::Horizontal).isValid());
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::EditRole).isValid());

    // A model without columns is legal and starts without rows.
    TreeModel none(QStringList(), nullptr);
    QCOMPARE(none.columnCount(), 0);
    QCOMPARE(none.rowCount(), 0);
}

void TreeModelTest::indexRules()
{
    TreeModel model({"Title", "Description"}, nullptr);
    addRows(model, kOutline);
    const QModelIndex started0 = model.index(0, 0);
    const QModelIndex started1 = model.index(0, 1);
    QVERIFY(started1.isValid());
    // Only column 0 has children.
    QVERIFY(!model.index(0, 1, started1).isValid());
    // The index of column 1 is valid, yet asking for a child below it gives nothing. A view that
    // descended through both columns would otherwise find each subtree twice.
    QVERIFY(!model.index(0, 0, started1).isValid());
    QCOMPARE(model.rowCount(started1), 0);
    QVERIFY(!model.hasChildren(started1));
    QCOMPARE(model.rowCount(started0), 2);
    QVERIFY(model.index(0, 1, started0).isValid());
    // Rows outside the parent's children give no index.
    QVERIFY(!model.index(2, 0, started0).isValid());
    QVERIFY(!model.index(-1, 0).isValid());
    QVERIFY(!model.index(2, 0).isValid());
    // Both items of a row share the row's item.
    QCOMPARE(started0.internalPointer(), started1.internalPointer());
    // columnCount is the header count whatever the parent.
    QCOMPARE(model.columnCount(started0), 2);
    QCOMPARE(model.columnCount(started1), 2);
    QCOMPARE(model.columnCount(model.index(0, 0, model.index(0, 0, started0))), 2);
    // Asking for the parent of the root must give the root's invalid index again rather than
    // follow a missing item.
    QVERIFY(!model.parent(QModelIndex()).isValid());
}

void TreeModelTest::parentAndRowIndices()
{
    TreeModel model({"Title", "Description"}, nullptr);
    addRows(model, kOutline);
    const QModelIndex second = model.index(1, 0);
    const QModelIndex child = model.index(0, 1, second);
    // The parent of any column's index is column 0 of the parent row, with its real row.
    QCOMPARE(model.parent(child), second);
    QCOMPARE(model.parent(child).row(), 1);
    QCOMPARE(model.parent(child).column(), 0);
    // Walks Getting Started, Compose, Deep by row 0 each time, then climbs back by parent() until
    // the index is invalid at the top.
    const QModelIndex deep = model.index(0, 0, model.index(0, 0, model.index(0, 0)));
    QCOMPARE(deep.data(), QVariant("Deep"));
    QCOMPARE(deep.parent().data(), QVariant("Compose"));
    QCOMPARE(deep.parent().parent().data(), QVariant("Getting Started"));
    QVERIFY(!deep.parent().parent().parent().isValid());
    // Top-level rows have the invalid parent.
    QVERIFY(!model.parent(second).isValid());
    QVERIFY(!model.parent(model.index(1, 1)).isValid());

    // A second row under a parent reports row 1 and its own parent.
    const QModelIndex tidy = model.index(1, 1, model.index(0, 0));
    QCOMPARE(tidy.sibling(1, 0).data(), QVariant("Tidy"));
    QCOMPARE(model.parent(tidy), model.index(0, 0));
    checkConsistent(model);
}

// Parent rows have to be worked out from the current position of an item. Here the grandparent of
// E goes from row 1 to 0 and then to 2, while E itself is never touched.
void TreeModelTest::indicesAfterRemovingSiblings()
{
    TreeModel model({"Name"}, nullptr);
    addRows(model, "A\n B\nC\n D\n  E\nF");
    QCOMPARE(shape(model), QString("A[B],C[D[E]],F"));
    // Persistent, so it also shows that the model announces its changes properly: Qt updates such
    // indices from the begin and end calls around a change.
    QPersistentModelIndex e = model.index(0, 0, model.index(0, 0, model.index(1, 0)));
    QCOMPARE(e.data(), QVariant("E"));

    QVERIFY(model.removeRows(0, 1));
    QCOMPARE(shape(model), QString("C[D[E]],F"));
    // The parent of D is now row 0.
    const QModelIndex d = model.index(0, 0, model.index(0, 0));
    QCOMPARE(model.parent(d).row(), 0);
    QCOMPARE(e.parent().parent().row(), 0);
    QVERIFY(e.isValid());
    QCOMPARE(e.data(), QVariant("E"));
    checkConsistent(model);

    // Two rows in front push C from row 0 to row 2. E must follow without being looked up again.
    QVERIFY(model.insertRows(0, 2));
    model.setData(model.index(0, 0), "N0");
    model.setData(model.index(1, 0), "N1");
    QCOMPARE(shape(model), QString("N0,N1,C[D[E]],F"));
    QCOMPARE(e.parent().parent().row(), 2);
    QCOMPARE(model.parent(model.index(0, 0, model.index(2, 0))).row(), 2);
    checkConsistent(model);
}

void TreeModelTest::insertRowsSignals()
{
    TreeModel model({"Name", "Size"}, nullptr);
    addRows(model, "A\nB\n C");
    QSignalSpy about(&model, &QAbstractItemModel::rowsAboutToBeInserted);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // Filled while the "about to" signal is being sent. It proves that the announcement comes
    // before the items change: the slot still sees the old row count, here 1 of the later 4. The
    // starting value -1 would reveal a slot that was never called.
    int countBefore = -1;
    connect(&model, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [&](const QModelIndex &parent) { countBefore = model.rowCount(parent); });

    const QModelIndex b = model.index(1, 0);
    QVERIFY(model.insertRows(0, 3, b));
    QCOMPARE(countBefore, 1);
    QCOMPARE(model.rowCount(b), 4);
    QCOMPARE(about.count(), 1);
    QCOMPARE(inserted.count(), 1);
    Range r = rangeOf(inserted, 0);
    QCOMPARE(r.parent, QModelIndex(b));
    QCOMPARE(r.first, 0);
    QCOMPARE(r.last, 2);
    // The new rows have as many invalid cells as there are columns, and C moved to row 3.
    QCOMPARE(model.itemFor(model.index(2, 0, b))->columnCount(), 2);
    QVERIFY(!model.index(2, 1, b).data().isValid());
    QCOMPARE(model.index(3, 0, b).data(), QVariant("C"));

    // Position 2 equals the number of top-level rows, so this appends. The spy's second entry then
    // has an invalid parent and the one-row range 2 to 2.
    QVERIFY(model.insertRows(2, 1));
    r = rangeOf(inserted, 1);
    QVERIFY(!r.parent.isValid());
    QCOMPARE(r.first, 2);
    QCOMPARE(r.last, 2);
    QCOMPARE(model.rowCount(), 3);
    checkConsistent(model);
}

void TreeModelTest::insertRowsUnderOtherColumn()
{
    TreeModel model({"Name", "Size"}, nullptr);
    addRows(model, "A");
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // The rows go below the row of the given index and are announced under its column 0.
    QVERIFY(model.insertRows(0, 1, model.index(0, 1)));
    QCOMPARE(model.rowCount(model.index(0, 0)), 1);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(rangeOf(inserted, 0).parent, model.index(0, 0));
    checkConsistent(model);
}

void TreeModelTest::insertRowsRejected()
{
    TreeModel model({"Name"}, nullptr);
    addRows(model, "A\n B");
    QSignalSpy about(&model, &QAbstractItemModel::rowsAboutToBeInserted);
    // With one row, positions 0 and 1 are allowed and 2 would leave a gap. The same limit is
    // checked below A, which also has one child.
    QVERIFY(!model.insertRows(2, 1));
    QVERIFY(!model.insertRows(-1, 1));
    QVERIFY(!model.insertRows(2, 1, model.index(0, 0)));
    QVERIFY(model.insertRows(1, 0)); // nothing to insert, nothing announced
    QCOMPARE(about.count(), 0);
    QCOMPARE(shape(model), QString("A[B]"));
}

void TreeModelTest::removeRowsSignals()
{
    TreeModel model({"Name"}, nullptr);
    addRows(model, "A\n a1\n a2\n a3\n a4\nB");
    // Spies on the early signal: a refused call must fail before it announces anything, because a
    // begin without a matching end leaves views and proxies in a broken state.
    QSignalSpy about(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    int countBefore = -1;
    connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [&](const QModelIndex &parent) { countBefore = model.rowCount(parent); });

    const QModelIndex a = model.index(0, 0);
    // Two rows from 1 are a2 and a3, announced as 1 to 2. The slot still counts 4 children, since
    // the rows must exist until listeners have been told.
    QVERIFY(model.removeRows(1, 2, a));
    QCOMPARE(countBefore, 4);
    QCOMPARE(shape(model), QString("A[a1,a4],B"));
    QCOMPARE(about.count(), 1);
    const Range r = rangeOf(removed, 0);
    QCOMPARE(r.parent, QModelIndex(a));
    QCOMPARE(r.first, 1);
    QCOMPARE(r.last, 2);

    // Removing a row deletes its subtree.
    QVERIFY(model.removeRows(0, 1));
    QCOMPARE(shape(model), QString("B"));
    QVERIFY(!rangeOf(removed, 1).parent.isValid());
    checkConsistent(model);
}

void TreeModelTest::removeRowsRejected()
{
    TreeModel model({"Name"}, nullptr);
    addRows(model, "A\n a1\n a2\nB");
    QSignalSpy about(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
    // The whole range must exist, not just its start: rows 1 to 2 are asked for where the last row
    // is 1. Nothing is removed in part, as the unchanged shape at the end shows.
    QVERIFY(!model.removeRows(1, 2));
    QVERIFY(!model.removeRows(-1, 1));
    QVERIFY(!model.removeRows(0, 3, model.index(0, 0)));
    QVERIFY(!model.removeRows(0, 1, model.index(1, 0)));
    // A count of 0 succeeds without a signal, even at position 2, one past the last row.
    QVERIFY(model.removeRows(2, 0));
    QCOMPARE(about.count(), 0);
    QCOMPARE(shape(model), QString("A[a1,a2],B"));
}

void TreeModelTest::setDataAndFlags()
{
    TreeModel model({"Name", "Size"}, nullptr);
    addRows(model, "A\n B");
    const QModelIndex b1 = model.index(0, 1, model.index(0, 0));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QVERIFY(model.setData(b1, 42));
    QCOMPARE(b1.data(), QVariant(42));
    QCOMPARE(changed.count(), 1);
    // Top left and bottom right are the same index, so a view repaints just the one changed cell.
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>(), b1);
    QCOMPARE(changed.at(0).at(1).value<QModelIndex>(), b1);

    QVERIFY(!model.setData(b1, 1, Qt::DisplayRole));
    QVERIFY(!model.setData(b1, "tip", Qt::ToolTipRole));
    // itemFor would give the root for this index, and the root's cells are the header. Without a
    // refusal "x" would replace "Name", which the header check further down would catch.
    QVERIFY(!model.setData(QModelIndex(), "x"));
    // An index beyond the columns (the model does not check the column) stores nothing.
    const QModelIndex wide = model.index(0, 5);
    QVERIFY(wide.isValid());
    QVERIFY(!wide.data().isValid());
    QVERIFY(!model.setData(wide, "x"));
    QCOMPARE(changed.count(), 1);
    // The header cells are not reachable through setData.
    QCOMPARE(model.headerData(0, Qt::Horizontal), QVariant("Name"));

    QVERIFY(!b1.data(Qt::DecorationRole).isValid());
    QVERIFY(!b1.data(Qt::ToolTipRole).isValid());
    QVERIFY(!model.data(QModelIndex()).isValid());

    QCOMPARE(model.flags(b1), Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
    // The invalid index stands for the root and gets no flags, so it can be neither selected nor
    // edited.
    QCOMPARE(model.flags(QModelIndex()), Qt::ItemFlags());
}

void TreeModelTest::setHeaderData()
{
    TreeModel model({"Name", "Size"}, nullptr);
    QSignalSpy changed(&model, &QAbstractItemModel::headerDataChanged);
    QVERIFY(model.setHeaderData(1, Qt::Horizontal, "Bytes"));
    QCOMPARE(model.headerData(1, Qt::Horizontal), QVariant("Bytes"));
    QCOMPARE(changed.count(), 1);
    // The header signal carries orientation, first and last section, not a parent index, so
    // rangeOf does not fit it.
    QCOMPARE(changed.at(0).at(0).value<Qt::Orientation>(), Qt::Horizontal);
    QCOMPARE(changed.at(0).at(1).toInt(), 1);
    QCOMPARE(changed.at(0).at(2).toInt(), 1);

    // Role, orientation and both ends of the section range are refused one at a time; the signal
    // count stays at 1 and "Name" is kept.
    QVERIFY(!model.setHeaderData(0, Qt::Horizontal, "x", Qt::DisplayRole));
    QVERIFY(!model.setHeaderData(0, Qt::Vertical, "x"));
    QVERIFY(!model.setHeaderData(2, Qt::Horizontal, "x"));
    QVERIFY(!model.setHeaderData(-1, Qt::Horizontal, "x"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(model.headerData(0, Qt::Horizontal), QVariant("Name"));
}

void TreeModelTest::insertColumns()
{
    TreeModel model({"A", "B"}, nullptr);
    addRows(model, "r0\tb0\n  c0\tcb0\n    d0\tdb0");
    QSignalSpy inserted(&model, &QAbstractItemModel::columnsInserted);
    // Two columns at 1 turn A,B into A,(empty),(empty),B, so what was in column 1 is now in column
    // 3. The row at depth three is checked too, because each item keeps its own list of cells.
    QVERIFY(model.insertColumns(1, 2));
    QCOMPARE(model.columnCount(), 4);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(rangeOf(inserted, 0).first, 1);
    QCOMPARE(rangeOf(inserted, 0).last, 2);
    // The header and every row of the tree got the new cells in the same place.
    QCOMPARE(model.headerData(0, Qt::Horizontal), QVariant("A"));
    QVERIFY(!model.headerData(1, Qt::Horizontal).isValid());
    QCOMPARE(model.headerData(3, Qt::Horizontal), QVariant("B"));
    const QModelIndex r0 = model.index(0, 0);
    const QModelIndex c0 = model.index(0, 0, r0);
    const QModelIndex d0 = model.index(0, 0, c0);
    QCOMPARE(model.index(0, 3).data(), QVariant("b0"));
    QCOMPARE(model.index(0, 3, r0).data(), QVariant("cb0"));
    QCOMPARE(model.index(0, 3, c0).data(), QVariant("db0"));
    QVERIFY(!model.index(0, 1, c0).data().isValid());
    QCOMPARE(d0.data(), QVariant("d0"));
    QVERIFY(model.setData(model.index(0, 2, c0), "new"));
    checkConsistent(model);

    // Appending at the end is allowed.
    QVERIFY(model.insertColumns(4, 1));
    QCOMPARE(model.columnCount(), 5);
    // Read before the next insert, which puts a new row in front of d0 and leaves this plain index
    // with an outdated row.
    QCOMPARE(model.itemFor(d0)->columnCount(), 5);
    // New rows get the new column count.
    QVERIFY(model.insertRows(0, 1, c0));
    QCOMPARE(model.itemFor(model.index(0, 0, c0))->columnCount(), 5);
    checkConsistent(model);
}

void TreeModelTest::removeColumns()
{
    TreeModel model({"A", "B", "C"}, nullptr);
    addRows(model, "r0\tb0\tc0\n  s0\tsb0\tsc0");
    QSignalSpy removed(&model, &QAbstractItemModel::columnsRemoved);
    // Columns 0 and 1 go and C moves to column 0, in the header, in the top-level row and in its
    // child alike.
    QVERIFY(model.removeColumns(0, 2));
    QCOMPARE(model.columnCount(), 1);
    QCOMPARE(model.headerData(0, Qt::Horizontal), QVariant("C"));
    QCOMPARE(model.index(0, 0).data(), QVariant("c0"));
    QCOMPARE(model.index(0, 0, model.index(0, 0)).data(), QVariant("sc0"));
    QCOMPARE(removed.count(), 1);
    QCOMPARE(rangeOf(removed, 0).first, 0);
    QCOMPARE(rangeOf(removed, 0).last, 1);
    QCOMPARE(model.rowCount(), 1);
    checkConsistent(model);
}

// Rows without columns could not be reached by a valid index, so removing the last column also
// clears the tree. Both top-level rows go in one announcement, 0 to 1, and s0 goes with its parent
// without a signal of its own.
void TreeModelTest::removeAllColumnsRemovesRows()
{
    TreeModel model({"A", "B"}, nullptr);
    addRows(model, "r0\n  s0\nr1");
    QSignalSpy rowsRemoved(&model, &QAbstractItemModel::rowsRemoved);
    QVERIFY(model.removeColumns(0, 2));
    QCOMPARE(model.columnCount(), 0);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(rowsRemoved.count(), 1);
    QCOMPARE(rangeOf(rowsRemoved, 0).first, 0);
    QCOMPARE(rangeOf(rowsRemoved, 0).last, 1);
    // The model can be built up again.
    QVERIFY(model.insertColumns(0, 1));
    QVERIFY(model.insertRows(0, 1));
    QVERIFY(model.setData(model.index(0, 0), "again"));
    QCOMPARE(shape(model), QString("again"));
}

void TreeModelTest::columnsRejected()
{
    TreeModel model({"A", "B"}, nullptr);
    addRows(model, "r0");
    QSignalSpy aboutInsert(&model, &QAbstractItemModel::columnsAboutToBeInserted);
    QSignalSpy aboutRemove(&model, &QAbstractItemModel::columnsAboutToBeRemoved);
    // With two columns, inserting is allowed at 0 to 2, while removing 1 to 2 runs past the last
    // column, 1. As with rows, a count of 0 succeeds silently.
    QVERIFY(!model.insertColumns(3, 1));
    QVERIFY(!model.insertColumns(-1, 1));
    QVERIFY(!model.removeColumns(1, 2));
    QVERIFY(!model.removeColumns(-1, 1));
    QVERIFY(model.insertColumns(1, 0));
    QVERIFY(model.removeColumns(1, 0));
    QCOMPARE(aboutInsert.count(), 0);
    QCOMPARE(aboutRemove.count(), 0);
    QCOMPARE(model.columnCount(), 2);
    QCOMPARE(model.rowCount(), 1);
}

void TreeModelTest::itemFor()
{
    TreeModel model({"Name", "Size"}, nullptr);
    addRows(model, "A\n B");
    TreeModelItem *root = model.itemFor(QModelIndex());
    QVERIFY(root);
    QCOMPARE(root->parent(), nullptr);
    // The root has no parent but still reports row 0, unlike an item its parent does not list,
    // which reports -1.
    QCOMPARE(root->rowInParent(), 0);
    QCOMPARE(root->columnCount(), 2);
    QCOMPARE(root->data(0), QVariant("Name"));
    QCOMPARE(root->childCount(), 1);
    // An index in column 1 leads to the same item as column 0, since an item stands for a whole
    // row.
    QCOMPARE(model.itemFor(model.index(0, 1)), root->child(0));
    QCOMPARE(model.itemFor(model.index(0, 0, model.index(0, 0))), root->child(0)->child(0));
    // A valid index with a null pointer (here one of a flat list model) maps to the root.
    QStringListModel list({"x"});
    const QModelIndex foreign = list.index(0, 0);
    QVERIFY(foreign.isValid());
    QCOMPARE(foreign.internalPointer(), nullptr);
    QCOMPARE(model.itemFor(foreign), root);
}

void TreeModelTest::subclassUsesExtra()
{
    PathModel model;
    QCOMPARE(model.headerCells(), 2);
    QVERIFY(model.insertRows(0, 1));
    TreeModelItem *item = model.itemFor(model.index(0, 0));
    QVERIFY(!item->extra().isValid());
    // Set on the item itself, not through the model. The cell value is set separately afterwards,
    // to show that the two do not overwrite each other.
    item->setExtra("/srv/movies/a.mkv");
    QVERIFY(model.setData(model.index(0, 0), "a.mkv"));
    QCOMPARE(model.index(0, 0).data(Qt::ToolTipRole), QVariant("/srv/movies/a.mkv"));
    QCOMPARE(model.index(0, 0).data(), QVariant("a.mkv"));
    // The tree model itself never shows the extra value.
    QVERIFY(!model.index(0, 1).data().isValid());
    QCOMPARE(model.itemFor(model.index(0, 1))->extra(), QVariant("/srv/movies/a.mkv"));
}

// Works on the items without a model, so no signals or indices are involved. The steps build on
// each other: later counts and values depend on the earlier inserts and removals.
void TreeModelTest::itemOperations()
{
    TreeModelItem root(QVector<QVariant>{"h0", "h1"});
    QCOMPARE(root.childCount(), 0);
    QCOMPARE(root.child(0), nullptr);
    QCOMPARE(root.child(-1), nullptr);
    QVERIFY(!root.data(2).isValid());
    QVERIFY(!root.data(-1).isValid());
    QVERIFY(!root.setData(2, "x"));
    QVERIFY(!root.setData(-1, "x"));
    QVERIFY(root.setData(1, "H1"));
    QCOMPARE(root.data(1), QVariant("H1"));

    // Arguments are position, number of children and cells per child. An empty item accepts
    // position 0 alone.
    QVERIFY(!root.insertChildren(1, 1, 2));
    QVERIFY(!root.insertChildren(-1, 1, 2));
    QVERIFY(root.insertChildren(0, 3, 2));
    QCOMPARE(root.childCount(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(root.child(i)->parent(), &root);
        QCOMPARE(root.child(i)->rowInParent(), i);
        QCOMPARE(root.child(i)->columnCount(), 2);
        QVERIFY(!root.child(i)->data(0).isValid());
        QVERIFY(!root.child(i)->extra().isValid());
        // Numbers the children, so that it can be seen later which ones moved.
        root.child(i)->setData(0, i);
    }
    QCOMPARE(root.child(3), nullptr);
    // Children may have another cell count than asked of the root.
    QVERIFY(root.insertChildren(3, 1, 1));
    QCOMPARE(root.child(3)->columnCount(), 1);
    QVERIFY(root.child(1)->insertChildren(0, 2, 2));
    QCOMPARE(root.child(1)->child(1)->rowInParent(), 1);
    QCOMPARE(root.child(1)->child(1)->parent(), root.child(1));

    QVERIFY(!root.removeChildren(3, 2));
    QVERIFY(!root.removeChildren(-1, 1));
    QVERIFY(root.removeChildren(0, 1));
    QCOMPARE(root.childCount(), 3);
    // The former child 1 has moved to the front with its value and its two children, and reports
    // its new row.
    QCOMPARE(root.child(0)->data(0), QVariant(1));
    QCOMPARE(root.child(0)->rowInParent(), 0);
    QCOMPARE(root.child(0)->childCount(), 2);

    // Columns: here and in every descendant that has the position.
    QVERIFY(!root.insertColumns(3, 1));
    QVERIFY(!root.insertColumns(-1, 1));
    QVERIFY(root.insertColumns(2, 2));
    QCOMPARE(root.columnCount(), 4);
    QCOMPARE(root.child(0)->columnCount(), 4);
    QCOMPARE(root.child(0)->child(1)->columnCount(), 4);
    QCOMPARE(root.child(2)->columnCount(), 1); // position 2 is beyond its single cell
    // Position 0 exists in each item, so the short row grows too, from 1 cell to 2. The root is
    // now (empty),h0,H1,(empty),(empty).
    QVERIFY(root.insertColumns(0, 1));
    QCOMPARE(root.data(1), QVariant("h0"));
    QCOMPARE(root.child(0)->data(1), QVariant(1));
    QCOMPARE(root.child(2)->columnCount(), 2);

    // Cells 3 to 5 are asked for, but the root's last cell is 4, so the root refuses and nothing
    // changes.
    QVERIFY(!root.removeColumns(3, 3));
    QVERIFY(!root.removeColumns(-1, 1));
    // Takes the empty cell and h0 away, leaving H1 first and 3 cells. The short row loses both of
    // its cells and stays as an item with none.
    QVERIFY(root.removeColumns(0, 2));
    QCOMPARE(root.columnCount(), 3);
    QCOMPARE(root.data(0), QVariant("H1"));
    QCOMPARE(root.child(0)->columnCount(), 3);
    QCOMPARE(root.child(0)->child(0)->columnCount(), 3);
    QCOMPARE(root.child(2)->columnCount(), 0);
}

void TreeModelTest::itemOrphanRow()
{
    TreeModelItem parent(QVector<QVariant>(1));
    // A node that names a parent which does not list it.
    TreeModelItem orphan(QVector<QVariant>(1), &parent);
    QCOMPARE(orphan.parent(), &parent);
    QCOMPARE(orphan.rowInParent(), -1);
}

void TreeModelTest::modelTester()
{
    TreeModel model({"Title", "Description"}, nullptr);
    addRows(model, kOutline);
    // The tester listens to the model's signals and checks its rules again around each change;
    // this mode turns a violation into a test failure. That is why most calls below are made
    // without checking their results.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QModelIndex started = model.index(0, 0);
    model.insertRows(1, 2, started);
    model.setData(model.index(1, 0, started), "new");
    model.insertRows(0, 1, model.index(0, 0, started));
    // Inserts below Second through its column 1, so the tester also sees the move to column 0.
    model.insertRows(0, 1, model.index(1, 1));
    model.setHeaderData(1, Qt::Horizontal, "Text");
    model.insertColumns(1, 2);
    model.removeColumns(0, 1);
    // The plain index started is still usable: its row stayed at 0 and its item exists. It must
    // not be used after the removal of row 0 below.
    model.removeRows(0, 2, started);
    // There are two top-level rows, so this is refused and must not send half an announcement.
    model.removeRows(5, 1);
    model.insertRows(2, 3);
    model.removeRows(0, 1);
    // Three columns are left at this point. Removing them all nests a row removal with a column
    // removal, which the tester must accept, before the model is filled again from nothing.
    model.removeColumns(0, model.columnCount());
    QCOMPARE(model.rowCount(), 0);
    model.insertColumns(0, 2);
    model.insertRows(0, 2);
    QCOMPARE(model.rowCount(), 2);
}

// The proxy keeps its own mapping of rows and updates it from the source's signals alone, so a
// wrong range or parent would show as a wrong order or a lost row here.
void TreeModelTest::throughProxy()
{
    TreeModel model({"Name"}, nullptr);
    addRows(model, "b\n b2\n b1\na\nc");
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    proxy.sort(0);
    QCOMPARE(shape(proxy), QString("a,b[b1,b2],c"));
    // Source rows keep their own order: row 0 is b and its first child is b2, although the proxy
    // shows b second and b2 last.
    model.removeRows(0, 1, model.index(0, 0));
    QCOMPARE(shape(proxy), QString("a,b[b1],c"));
    model.insertRows(0, 1);
    // The new row has no value when it is inserted. The proxy sorts it to the front as "0" after
    // dataChanged arrives.
    model.setData(model.index(0, 0), "0");
    QCOMPARE(shape(proxy), QString("0,a,b[b1],c"));
}

// The test class is declared with Q_OBJECT in a source file, so its moc file has to be included
// after the class; without it the class has no meta-object and the program does not link.
VEXO_TEST_MAIN(TreeModelTest)
#include "TreeModelTest.moc"
