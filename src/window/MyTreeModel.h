#pragma once

#include "models/TreeModel.h"

#include <QHash>
#include <QIcon>

// The navigation tree of the main window: the page nodes with their icons, and one child of
// "Public Directory List" per published directory (the window adds and removes those).
// Nodes are read-only texts in column 0; the decoration is looked up by that text.
class MyTreeModel : public TreeModel
{
    Q_OBJECT
public:
    explicit MyTreeModel(QObject *parent = nullptr);
    ~MyTreeModel() override;

    // Display and edit roles: the node's text. Decoration role: the icon registered for the
    // text, or the published-directory icon for any other text. Every other role: nothing.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    void appendRows(const QModelIndex &parent, const QStringList &texts);

    QHash<QString, QIcon> iconMap;
    QIcon directoryIcon;
};
