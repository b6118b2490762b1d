#include "models/ItemModel.h"

#include "TestEnvironment.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSignalSpy>
#include <QSortFilterProxyModel>

using Row = QList<QVariant>;

namespace {
// The first column of every row, as strings.
QStringList column0(const ItemModel &model)
{
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r)
        out << model.cell(r, 0).toString();
    return out;
}

ItemModel *filled(int rows, QObject *parent)
{
    auto *model = new ItemModel({"Name", "Size"}, parent);
    for (int r = 0; r < rows; ++r)
        model->appendRow({QString("r%1").arg(r), r * 10});
    return model;
}

// (first, last) of every emission of a rows signal, parent checked invalid.
QList<QPair<int, int>> ranges(const QSignalSpy &spy)
{
    QList<QPair<int, int>> out;
    for (const QList<QVariant> &args : spy) {
        if (args.at(0).value<QModelIndex>().isValid())
            out << qMakePair(-100, -100);
        else
            out << qMakePair(args.at(1).toInt(), args.at(2).toInt());
    }
    return out;
}
} // namespace

class ItemModelTest : public QObject
{
    Q_OBJECT
private slots:
    void emptyModel();
    void headerData();
    void appendAndCell();
    void decorationPlaneIsSeparate();
    void setDataRoles();
    void missingCellsReadInvalid();
    void insertRowPositionsAndSignals();
    void insertRowsWithoutValuesIsEmpty();
    void insertRowOutsideIsRejected();
    void removeRowsMiddle();
    void removeRowsPastEnd();
    void removeRowOutside();
    void setRowCountGrowAndShrink();
    void setRowValues();
    void flatModel();
    void flags();
    void modelTester();
    void throughProxy();
};

void ItemModelTest::emptyModel()
{
    ItemModel model({"Directory"}, nullptr);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 1);
    QVERIFY(!model.index(0, 0).isValid());
    QSignalSpy removing(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
    QVERIFY(!model.removeRow(0));
    QVERIFY(!model.removeRows(0, 3));
    QCOMPARE(removing.count(), 0);
    QVERIFY(!model.cell(0, 0).isValid());
    QVERIFY(model.rowValues(0).isEmpty());
    QVERIFY(!model.setCell(0, 0, "x"));
}

void ItemModelTest::headerData()
{
    ItemModel model({"Name", QVariant(), 3}, nullptr);
    QCOMPARE(model.columnCount(), 3);
    QCOMPARE(model.headerData(0, Qt::Horizontal), QVariant("Name"));
    QVERIFY(!model.headerData(1, Qt::Horizontal).isValid());
    QCOMPARE(model.headerData(2, Qt::Horizontal), QVariant(3));
    QVERIFY(!model.headerData(3, Qt::Horizontal).isValid());
    QVERIFY(!model.headerData(-1, Qt::Horizontal).isValid());
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::EditRole).isValid());
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::DecorationRole).isValid());
    // Vertical headers are the base class's: the row number from 1.
    QCOMPARE(model.headerData(0, Qt::Vertical).toInt(), 1);
    QCOMPARE(model.headerData(4, Qt::Vertical).toInt(), 5);
    QVERIFY(!model.headerData(4, Qt::Vertical, Qt::ToolTipRole).isValid());
}

void ItemModelTest::appendAndCell()
{
    ItemModel model({"Directory"}, nullptr);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QVERIFY(model.appendRow({"/srv/movies"}));
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.cell(0, 0), QVariant("/srv/movies"));
    QCOMPARE(model.data(model.index(0, 0), Qt::EditRole), QVariant("/srv/movies"));
    QCOMPARE(ranges(inserted), (QList<QPair<int, int>>{{0, 0}}));
    QVERIFY(model.appendRow({"/srv/other"}));
    QCOMPARE(ranges(inserted), (QList<QPair<int, int>>{{0, 0}, {1, 1}}));
    QCOMPARE(column0(model), (QStringList{"/srv/movies", "/srv/other"}));
    QCOMPARE(model.rowValues(1), (Row{"/srv/other"}));
}

void ItemModelTest::decorationPlaneIsSeparate()
{
    ItemModel model({"Directory"}, nullptr);
    model.appendRow({"a"});
    const QModelIndex idx = model.index(0, 0);
    QVERIFY(!model.data(idx, Qt::DecorationRole).isValid());

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QVERIFY(model.setData(idx, QString("icon:flag"), Qt::DecorationRole));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>(), idx);
    QCOMPARE(changed.at(0).at(1).value<QModelIndex>(), idx);
    QCOMPARE(model.data(idx, Qt::DecorationRole), QVariant("icon:flag"));
    QCOMPARE(model.cell(0, 0), QVariant("a"));
    QCOMPARE(model.rowValues(0), (Row{"a"}));

    // A real icon goes through the decoration plane untouched.
    QPixmap pixmap(4, 4);
    pixmap.fill(Qt::red);
    QVERIFY(model.setData(idx, QIcon(pixmap), Qt::DecorationRole));
    QCOMPARE(model.data(idx, Qt::DecorationRole).userType(), QMetaType::QIcon);

    // The decoration travels with its row when rows are inserted and removed around it.
    model.insertRow(0, {"before"});
    QVERIFY(!model.data(model.index(0, 0), Qt::DecorationRole).isValid());
    QCOMPARE(model.data(model.index(1, 0), Qt::DecorationRole).userType(), QMetaType::QIcon);
    model.removeRow(0);
    QCOMPARE(model.data(model.index(0, 0), Qt::DecorationRole).userType(), QMetaType::QIcon);
    QCOMPARE(model.cell(0, 0), QVariant("a"));
}

void ItemModelTest::setDataRoles()
{
    std::unique_ptr<ItemModel> model(filled(2, nullptr));
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    const QModelIndex idx = model->index(1, 1);

    QVERIFY(model->setData(idx, 99, Qt::EditRole));
    QCOMPARE(model->cell(1, 1), QVariant(99));
    QVERIFY(model->setData(idx, 98, Qt::DisplayRole));
    QCOMPARE(model->data(idx, Qt::EditRole), QVariant(98));
    QVERIFY(model->setCell(1, 0, "renamed"));
    QCOMPARE(model->cell(1, 0), QVariant("renamed"));
    QCOMPARE(changed.count(), 3);
    QCOMPARE(changed.at(2).at(0).value<QModelIndex>(), model->index(1, 0));

    // Other roles and indexes outside the table change nothing.
    QVERIFY(!model->setData(idx, "tip", Qt::ToolTipRole));
    QVERIFY(!model->data(idx, Qt::ToolTipRole).isValid());
    QVERIFY(!model->setData(QModelIndex(), "x", Qt::EditRole));
    QVERIFY(!model->setCell(2, 0, "x"));
    QVERIFY(!model->setCell(0, 2, "x"));
    QVERIFY(!model->setCell(-1, 0, "x"));
    QCOMPARE(changed.count(), 3);
    QCOMPARE(model->rowValues(0), (Row{"r0", 0}));
    QCOMPARE(model->rowValues(1), (Row{"renamed", 98}));
}

void ItemModelTest::missingCellsReadInvalid()
{
    ItemModel model({"A", "B", "C"}, nullptr);
    model.appendRow({"only a"});
    QCOMPARE(model.cell(0, 0), QVariant("only a"));
    QVERIFY(!model.cell(0, 1).isValid());
    QVERIFY(!model.cell(0, 2).isValid());
    QVERIFY(!model.data(model.index(0, 2), Qt::DecorationRole).isValid());
    // Writing a missing cell works and leaves the cells before it invalid.
    QVERIFY(model.setCell(0, 2, "c"));
    QVERIFY(model.setData(model.index(0, 1), "deco", Qt::DecorationRole));
    QCOMPARE(model.cell(0, 2), QVariant("c"));
    QVERIFY(!model.cell(0, 1).isValid());
    QCOMPARE(model.data(model.index(0, 1), Qt::DecorationRole), QVariant("deco"));
}

void ItemModelTest::insertRowPositionsAndSignals()
{
    std::unique_ptr<ItemModel> model(filled(3, nullptr));
    QSignalSpy about(model.get(), &QAbstractItemModel::rowsAboutToBeInserted);
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    // The row count seen by a slot on rowsAboutToBeInserted must still be the old one.
    int countBefore = -1;
    connect(model.get(), &QAbstractItemModel::rowsAboutToBeInserted, this,
            [&] { countBefore = model->rowCount(); });

    QVERIFY(model->insertRow(1, {"mid", 5}));
    QCOMPARE(countBefore, 3);
    QCOMPARE(column0(*model), (QStringList{"r0", "mid", "r1", "r2"}));
    QCOMPARE(ranges(about), (QList<QPair<int, int>>{{1, 1}}));
    QCOMPARE(ranges(inserted), (QList<QPair<int, int>>{{1, 1}}));

    QVERIFY(model->insertRow(0, {"first", 1}));
    QVERIFY(model->insertRow(model->rowCount(), {"last", 2}));
    QCOMPARE(column0(*model), (QStringList{"first", "r0", "mid", "r1", "r2", "last"}));
    QCOMPARE(ranges(inserted), (QList<QPair<int, int>>{{1, 1}, {0, 0}, {5, 5}}));
    QCOMPARE(model->rowValues(2), (Row{"mid", 5}));
}

void ItemModelTest::insertRowsWithoutValuesIsEmpty()
{
    std::unique_ptr<ItemModel> model(filled(1, nullptr));
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    // A row inserted directly is empty, even right after an insertRow handed values over.
    QVERIFY(model->insertRow(0, {"given", 1}));
    QVERIFY(model->insertRows(0, 1));
    QCOMPARE(model->rowCount(), 3);
    QVERIFY(model->rowValues(0).isEmpty());
    QVERIFY(!model->cell(0, 0).isValid());
    QCOMPARE(model->rowValues(1), (Row{"given", 1}));
    // Exactly one row goes in whatever the count, and exactly one is announced.
    QVERIFY(model->insertRows(3, 4));
    QCOMPARE(model->rowCount(), 4);
    QCOMPARE(ranges(inserted), (QList<QPair<int, int>>{{0, 0}, {0, 0}, {3, 3}}));
}

void ItemModelTest::insertRowOutsideIsRejected()
{
    std::unique_ptr<ItemModel> model(filled(2, nullptr));
    QSignalSpy about(model.get(), &QAbstractItemModel::rowsAboutToBeInserted);
    QVERIFY(!model->insertRow(3, {"x", 0}));
    QVERIFY(!model->insertRow(-1, {"x", 0}));
    QCOMPARE(about.count(), 0);
    QCOMPARE(model->rowCount(), 2);
    // The rejected values are not kept for a later insertion.
    QVERIFY(model->insertRows(2, 1));
    QVERIFY(model->rowValues(2).isEmpty());
}

void ItemModelTest::removeRowsMiddle()
{
    std::unique_ptr<ItemModel> model(filled(5, nullptr));
    model->setData(model->index(3, 0), "deco3", Qt::DecorationRole);
    QSignalSpy about(model.get(), &QAbstractItemModel::rowsAboutToBeRemoved);
    QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
    int countBefore = -1;
    connect(model.get(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [&] { countBefore = model->rowCount(); });

    QVERIFY(model->removeRows(1, 2));
    QCOMPARE(countBefore, 5);
    QCOMPARE(column0(*model), (QStringList{"r0", "r3", "r4"}));
    QCOMPARE(model->cell(1, 1), QVariant(30));
    QCOMPARE(model->data(model->index(1, 0), Qt::DecorationRole), QVariant("deco3"));
    QCOMPARE(ranges(about), (QList<QPair<int, int>>{{1, 2}}));
    QCOMPARE(ranges(removed), (QList<QPair<int, int>>{{1, 2}}));

    QVERIFY(model->removeRow(0));
    QCOMPARE(column0(*model), (QStringList{"r3", "r4"}));
    QVERIFY(model->removeRow(1));
    QCOMPARE(column0(*model), (QStringList{"r3"}));
    QCOMPARE(ranges(removed), (QList<QPair<int, int>>{{1, 2}, {0, 0}, {1, 1}}));
}

void ItemModelTest::removeRowsPastEnd()
{
    std::unique_ptr<ItemModel> model(filled(5, nullptr));
    QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
    // What exists from row 3 on is removed, and only that is announced.
    QVERIFY(model->removeRows(3, 10));
    QCOMPARE(column0(*model), (QStringList{"r0", "r1", "r2"}));
    QCOMPARE(ranges(removed), (QList<QPair<int, int>>{{3, 4}}));
}

void ItemModelTest::removeRowOutside()
{
    std::unique_ptr<ItemModel> model(filled(2, nullptr));
    QSignalSpy about(model.get(), &QAbstractItemModel::rowsAboutToBeRemoved);
    // A model with rows answers true but removes nothing for a row outside it.
    QVERIFY(model->removeRow(2));
    QVERIFY(model->removeRow(-1));
    QVERIFY(model->removeRows(0, 0));
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(about.count(), 0);
}

void ItemModelTest::setRowCountGrowAndShrink()
{
    ItemModel model({"A", "B"}, nullptr);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

    model.setRowCount(3);
    QCOMPARE(model.rowCount(), 3);
    for (int r = 0; r < 3; ++r) {
        QCOMPARE(model.rowValues(r).size(), 2);
        QVERIFY(!model.cell(r, 0).isValid());
        QVERIFY(!model.cell(r, 1).isValid());
    }
    // One appendRow per row.
    QCOMPARE(ranges(inserted), (QList<QPair<int, int>>{{0, 0}, {1, 1}, {2, 2}}));

    model.setCell(0, 0, "kept");
    model.setCell(2, 0, "gone");
    model.setRowCount(1);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.cell(0, 0), QVariant("kept"));
    // One removeRows for the tail.
    QCOMPARE(ranges(removed), (QList<QPair<int, int>>{{1, 2}}));

    model.setRowCount(1);
    QCOMPARE(inserted.count(), 3);
    QCOMPARE(removed.count(), 1);

    model.setRowCount(0);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(ranges(removed), (QList<QPair<int, int>>{{1, 2}, {0, 0}}));
    model.setRowCount(0);
    QCOMPARE(removed.count(), 2);
}

void ItemModelTest::setRowValues()
{
    std::unique_ptr<ItemModel> model(filled(3, nullptr));
    model->setData(model->index(1, 0), "deco", Qt::DecorationRole);
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    model->setRowValues(1, {"new", 7});
    QCOMPARE(model->rowValues(1), (Row{"new", 7}));
    QCOMPARE(model->rowValues(0), (Row{"r0", 0}));
    QCOMPARE(model->rowValues(2), (Row{"r2", 20}));
    QCOMPARE(model->data(model->index(1, 0), Qt::DecorationRole), QVariant("deco"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>(), model->index(1, 0));
    QCOMPARE(changed.at(0).at(1).value<QModelIndex>(), model->index(1, 1));

    // rowValues is a copy.
    Row copy = model->rowValues(1);
    copy[0] = "changed";
    QCOMPARE(model->cell(1, 0), QVariant("new"));
}

void ItemModelTest::flatModel()
{
    std::unique_ptr<ItemModel> model(filled(3, nullptr));
    const QModelIndex idx = model->index(2, 1);
    QVERIFY(idx.isValid());
    QCOMPARE(idx.row(), 2);
    QCOMPARE(idx.column(), 1);
    QCOMPARE(idx.internalPointer(), nullptr);
    QVERIFY(!model->parent(idx).isValid());
    QVERIFY(!idx.parent().isValid());
    // Cells have no children.
    QCOMPARE(model->rowCount(idx), 0);
    QVERIFY(!model->hasChildren(idx));
    QVERIFY(model->hasChildren());
    QVERIFY(!model->index(0, 0, idx).isValid());
    QVERIFY(!model->index(3, 0).isValid());
    QVERIFY(!model->index(0, 2).isValid());
    QVERIFY(!model->index(-1, 0).isValid());
    QCOMPARE(model->columnCount(idx), 2);
}

void ItemModelTest::flags()
{
    std::unique_ptr<ItemModel> model(filled(1, nullptr));
    QCOMPARE(model->flags(model->index(0, 0)),
             Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable);
    QCOMPARE(model->flags(QModelIndex()), Qt::ItemFlags());
}

void ItemModelTest::modelTester()
{
    ItemModel model({"Name", "Size", "State"}, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.appendRow({"a", 1, "x"});
    model.appendRow({"b", 2, "y"});
    model.insertRow(1, {"c", 3, "z"});
    model.insertRow(0, {"d", 4, "w"});
    model.setData(model.index(0, 0), "deco", Qt::DecorationRole);
    model.setCell(2, 2, "zz");
    model.setRowValues(3, {"B", 22, "Y"});
    model.removeRows(1, 2);
    model.removeRows(1, 10);
    model.removeRow(5);
    model.setRowCount(6);
    model.setRowCount(2);
    model.insertRows(1, 3);
    model.setRowCount(0);
    model.removeRow(0);
    model.appendRow({"e", 5, "v"});
    QCOMPARE(model.rowCount(), 1);
}

void ItemModelTest::throughProxy()
{
    // A sorting proxy (as a sortable view uses) follows the model's signals.
    std::unique_ptr<ItemModel> model(filled(4, nullptr));
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(model.get());
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    proxy.sort(1, Qt::DescendingOrder);
    QCOMPARE(proxy.index(0, 0).data().toString(), QString("r3"));
    model->setCell(0, 1, 100);
    QCOMPARE(proxy.index(0, 0).data().toString(), QString("r0"));
    model->removeRows(1, 2);
    QCOMPARE(proxy.rowCount(), 2);
    model->appendRow({"new", 50});
    QCOMPARE(proxy.index(1, 0).data().toString(), QString("new"));
    model->setRowCount(0);
    QCOMPARE(proxy.rowCount(), 0);
}

VEXO_TEST_MAIN(ItemModelTest)
#include "ItemModelTest.moc"
