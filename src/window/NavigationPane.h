#pragma once

#include "window/PageId.h"

#include <QModelIndex>
#include <QObject>
#include <QString>

class MyTreeModel;
class Publisher;
class QTreeView;
class QWidget;
class SizeHintItemDelegate;

// The navigation tree on the window's left: the page nodes and, under "Public Directory
// List", one node per published directory, which follow the publisher's set. Choosing a
// node asks for its page; a published directory's node asks for the directory page
// showing that directory.
class NavigationPane : public QObject
{
    Q_OBJECT
public:
    // The view is a child of parent, which lays it out.
    NavigationPane(Publisher &publisher, QWidget *parent);
    ~NavigationPane() override;

    QTreeView *view() const { return navigationView; }

    // The node "Public Directory List": the parent of the published-directory nodes.
    QModelIndex publicDirListIndex() const;
    // The published directory of the current node; empty when the current node is none.
    QString currentDirectory() const;
    // A directory was published, from the page or the command line: its node is added and
    // selected, which shows it. Connected by the window after the pages, which clear their
    // view of the list first.
    void dirAdded(const QString &dir);

signals:
    // A page node was chosen (also a group node, which has no page).
    void pageChosen(PageId id);
    // A published directory's node was chosen.
    void directoryChosen(QString dir);

private:
    void currentChanged();
    void dirRemoved(const QString &dir);

    MyTreeModel *navigationModel;
    QTreeView *navigationView;
    SizeHintItemDelegate *navigationDelegate;
};
