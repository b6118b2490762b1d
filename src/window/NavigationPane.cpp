#include "window/NavigationPane.h"

#include "publish/Publisher.h"
#include "window/MyTreeModel.h"
#include "window/NavigationNames.h"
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
    connect(&publisher, &Publisher::dirListLoaded, this,
            [this](const QStringList &dirs) { appendDirectoryNodes(dirs); });
    connect(&publisher, &Publisher::dirAdded, this, &NavigationPane::dirAdded);
    connect(&publisher, &Publisher::dirRemoved, this, &NavigationPane::dirRemoved);

    navigationView->expandAll();
}

NavigationPane::~NavigationPane() = default;

QModelIndex NavigationPane::topLevelIndex(const QString &text) const
{
    for (int row = 0; row < navigationModel->rowCount(); ++row) {
        const QModelIndex index = navigationModel->index(row, 0);
        if (index.data(Qt::EditRole).toString() == text)
            return index;
    }
    return QModelIndex();
}

QModelIndex NavigationPane::publicDirListIndex() const
{
    const QModelIndex group = topLevelIndex(NavigationNames::directoryManagement());
    for (int row = 0; row < navigationModel->rowCount(group); ++row) {
        const QModelIndex index = navigationModel->index(row, 0, group);
        if (index.data(Qt::EditRole).toString() == NavigationNames::publicDirectoryList())
            return index;
    }
    return QModelIndex();
}

bool NavigationPane::isPublishedDirectoryNode(const QModelIndex &index) const
{
    return index.isValid() && index.parent().isValid() && index.parent() == publicDirListIndex();
}

QString NavigationPane::currentDirectory() const
{
    const QModelIndex current = navigationView->currentIndex();
    return isPublishedDirectoryNode(current) ? current.data(Qt::EditRole).toString() : QString();
}

void NavigationPane::currentChanged()
{
    const QModelIndex current = navigationView->currentIndex();
    if (!current.isValid())
        return;
    const QString text = current.data(Qt::EditRole).toString();
    if (isPublishedDirectoryNode(current))
        emit directoryChosen(text);
    else
        emit pageChosen(text);
}

void NavigationPane::dirAdded(const QString &dir)
{
    appendDirectoryNodes({dir});
    const QModelIndex parent = publicDirListIndex();
    navigationView->selectionModel()->setCurrentIndex(
        navigationModel->index(navigationModel->rowCount(parent) - 1, 0, parent),
        QItemSelectionModel::ClearAndSelect);
}

void NavigationPane::appendDirectoryNodes(const QStringList &dirs)
{
    const QModelIndex parent = publicDirListIndex();
    const int first = navigationModel->rowCount(parent);
    navigationModel->insertRows(first, int(dirs.size()), parent);
    for (int i = 0; i < dirs.size(); ++i)
        navigationModel->setData(navigationModel->index(first + i, 0, parent), dirs.at(i),
                                 Qt::EditRole);
}

void NavigationPane::dirRemoved(const QString &dir)
{
    qDebug() << Q_FUNC_INFO << dir;
    const QModelIndex parent = publicDirListIndex();
    const int rows = navigationModel->rowCount(parent);
    // The exact spelling first; the directory manager itself ignores letter case, so a
    // removal asked for in another spelling must not leave a node behind.
    for (const Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
        for (int row = 0; row < rows; ++row) {
            const QString text =
                navigationModel->index(row, 0, parent).data(Qt::EditRole).toString();
            if (text.compare(dir, cs) == 0) {
                navigationModel->removeRows(row, 1, parent);
                return;
            }
        }
    }
}
