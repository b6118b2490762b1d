/*
 * Checks a delegate that gives rows a fixed height and refuses in-place editing. Both properties
 * are first tested by calling the delegate directly, then through real views, where the view
 * decides when to ask for a size or an editor. The view tests need a shown window, because row
 * geometry and editing depend on a laid-out view.
 */
#include "window/monitor/SizeHintItemDelegate.h"
#include "models/ItemModel.h"
#include "models/TreeModel.h"

#include "TestEnvironment.h"

#include <QApplication>
#include <QLineEdit>
#include <QTableView>
#include <QTreeView>

class SizeHintItemDelegateTest : public QObject
{
    Q_OBJECT
private slots:
    void sizeHint_data();
    void sizeHint();
    void noEditor();
    void fixesRowHeightInTreeView();
    void viewsNeverEdit();
};

void SizeHintItemDelegateTest::sizeHint_data()
{
    QTest::addColumn<int>("rowHeight");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QSize>("hint");
    // A rowHeight of -1 selects the constructor without a height. The rectangle's height of 7 is
    // ignored: the hint keeps the width 120 and takes the default height 20.
    QTest::newRow("default") << -1 << QRect(0, 0, 120, 7) << QSize(120, 20);
    QTest::newRow("main window") << 18 << QRect(5, 5, 300, 40) << QSize(300, 18);
    // A default QRect has width 0, so the hint is 0 wide but still 25 high.
    QTest::newRow("empty rect") << 25 << QRect() << QSize(0, 25);
}

void SizeHintItemDelegateTest::sizeHint()
{
    QFETCH(int, rowHeight);
    QFETCH(QRect, rect);
    QFETCH(QSize, hint);
    QObject owner;
    // The owner on the stack deletes the delegate at the end of the function, so there is no
    // explicit delete. The parent check below confirms that both constructors pass the owner on.
    SizeHintItemDelegate *delegate = rowHeight < 0 ? new SizeHintItemDelegate(&owner)
                                                   : new SizeHintItemDelegate(rowHeight, &owner);
    QCOMPARE(delegate->parent(), &owner);
    QStyleOptionViewItem option;
    option.rect = rect;
    QCOMPARE(delegate->sizeHint(option, QModelIndex()), hint);
    QCOMPARE(delegate->rowHeight(), hint.height());
}

void SizeHintItemDelegateTest::noEditor()
{
    SizeHintItemDelegate delegate(nullptr);
    QWidget parent;
    ItemModel model({"A"}, nullptr);
    model.appendRow({"x"});
    QCOMPARE(delegate.createEditor(&parent, QStyleOptionViewItem(), model.index(0, 0)), nullptr);
    // Returning null isn't enough: an editor created and then dropped would remain as a child of
    // the parent widget.
    QVERIFY(parent.findChildren<QWidget *>().isEmpty());
}

void SizeHintItemDelegateTest::fixesRowHeightInTreeView()
{
    // Two top-level rows, the second with two children.
    TreeModel model({"Name"}, nullptr);
    QVERIFY(model.insertRows(0, 2));
    const QModelIndex directories = model.index(1, 0);
    // The index of the second row is still used after this call. Inserting children beneath a row
    // doesn't move the row itself.
    QVERIFY(model.insertRows(0, 2, directories));
    model.setData(model.index(0, 0), "Status");
    model.setData(directories, "Directory management");
    model.setData(model.index(0, 0, directories), "New");
    model.setData(model.index(1, 0, directories), "Published");
    QTreeView view;
    view.setModel(&model);
    // setItemDelegate doesn't take ownership, so the view is made the parent and deletes the
    // delegate.
    auto *delegate = new SizeHintItemDelegate(18, &view);
    view.setItemDelegate(delegate);
    // Without expanding, the child rows would be hidden and visualRect would return an empty
    // rectangle, so the last check would see height 0 instead of 18.
    view.expandAll();
    view.resize(300, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.visualRect(model.index(0, 0)).height(), 18);
    QCOMPARE(view.visualRect(model.index(1, 0, model.index(1, 0))).height(), 18);
}

void SizeHintItemDelegateTest::viewsNeverEdit()
{
    ItemModel model({"A", "B"}, nullptr);
    model.appendRow({"x", "y"});
    // Establishes that the model itself allows editing. Otherwise the missing editor below would
    // say nothing about the delegate.
    QVERIFY(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
    QTableView view;
    view.setModel(&model);
    view.setItemDelegate(new SizeHintItemDelegate(&view));
    // With all triggers on, the view's own settings can't be what prevents editing.
    view.setEditTriggers(QAbstractItemView::AllEditTriggers);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.edit(model.index(0, 0));
    // Lets pending events run before the search, so that an editor opened with a delay would be
    // found too.
    QCoreApplication::processEvents();
    QVERIFY(view.findChildren<QLineEdit *>().isEmpty());
    QCOMPARE(model.cell(0, 0), QVariant("x"));
}

VEXO_TEST_MAIN(SizeHintItemDelegateTest)
#include "SizeHintItemDelegateTest.moc"
