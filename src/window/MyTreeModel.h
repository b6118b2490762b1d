#pragma once

#include "models/TreeModel.h"
#include "window/PageId.h"

#include <QIcon>
#include <QMap>
#include <QStringList>

// The navigation tree of the main window: the page nodes with their icons, and one child of
// "Public Directory List" per published directory (the window adds and removes those).
// A page node holds its PageId and a directory node its path; the texts shown are drawn
// from them, a page's name in the language installed when it is drawn. Nodes are read-only.
class MyTreeModel : public TreeModel
{
    Q_OBJECT
public:
    enum Role {
        // The PageId of a page or group node; nothing for a directory node.
        PageRole = Qt::UserRole,
        // The path of a published directory's node; nothing for a page node.
        DirectoryRole,
    };

    explicit MyTreeModel(QObject *parent = nullptr);
    ~MyTreeModel() override;

    // Display, edit and tooltip roles: a page's name or a directory's path. Decoration role:
    // the page's icon, or the published-directory icon. PageRole and DirectoryRole as
    // above. Every other role: nothing.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The node of a page or group.
    QModelIndex pageIndex(PageId id) const;
    // Appends one node per directory under "Public Directory List", in order; a path that
    // has a node already gets another one.
    void appendDirectories(const QStringList &dirs);
    // Removes the first node of dir: in the exact spelling if there is one, otherwise in
    // another letter case. False when no node names it.
    bool removeDirectory(const QString &dir);

private:
    void appendPages(const QModelIndex &parent, const QList<PageId> &ids);

    QMap<PageId, QIcon> pageIcons;
    QIcon directoryIcon;
};
