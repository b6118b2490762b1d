#include "window/NavigationPane.h"

#include "publish/Publisher.h"
#include "window/MyTreeModel.h"
#include "window/monitor/SizeHintItemDelegate.h"

#include <QDebug>
#include <QTreeView>

NavigationPane::NavigationPane(Publisher &publisher, QWidget *parent) : QObject(parent)
{
    setObjectName(QStringLiteral("navigation"));
    navigationModel = new MyTreeModel(this);
    navigationView = new QTreeView(parent);
    navigationView->setObjectName(QStringLiteral("navigationView"));
    navigationDelegate = new SizeHintItemDelegate(18, this);

    navigationView->setContextMenuPolicy(Qt::CustomContextMenu);
    navigationView->setModel(navigationModel);
    navigationView->setItemDelegate(navigationDelegate);
    // Published directories are long paths that begin alike: cut in the middle, so that
    // each keeps its own folder name in sight, with the whole path as the tooltip.
    navigationView->setTextElideMode(Qt::ElideMiddle);

    connect(navigationView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &NavigationPane::currentChanged);
    connect(&publisher, &Publisher::dirListLoaded, navigationModel,
            &MyTreeModel::appendDirectories);
    connect(&publisher, &Publisher::dirRemoved, this, &NavigationPane::dirRemoved);

    navigationView->expandAll();
}

NavigationPane::~NavigationPane() = default;

QModelIndex NavigationPane::publicDirListIndex() const
{
    return navigationModel->pageIndex(PageId::PublicDirectoryList);
}

QString NavigationPane::currentDirectory() const
{
    return navigationView->currentIndex().data(MyTreeModel::DirectoryRole).toString();
}

void NavigationPane::currentChanged()
{
    const QModelIndex current = navigationView->currentIndex();
    if (!current.isValid())
        return;
    const QVariant dir = current.data(MyTreeModel::DirectoryRole);
    if (dir.isValid())
        emit directoryChosen(dir.toString());
    else
        emit pageChosen(current.data(MyTreeModel::PageRole).value<PageId>());
}

void NavigationPane::dirAdded(const QString &dir)
{
    navigationModel->appendDirectories({dir});
    const QModelIndex parent = publicDirListIndex();
    navigationView->selectionModel()->setCurrentIndex(
        navigationModel->index(navigationModel->rowCount(parent) - 1, 0, parent),
        QItemSelectionModel::ClearAndSelect);
}

void NavigationPane::dirRemoved(const QString &dir)
{
    qDebug() << Q_FUNC_INFO << dir;
    // The directory manager itself ignores letter case, so a removal asked for in another
    // spelling must not leave a node behind.
    navigationModel->removeDirectory(dir);
}
