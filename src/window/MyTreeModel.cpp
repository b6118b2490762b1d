#include "window/MyTreeModel.h"

#include "window/NavigationNames.h"

namespace {
QIcon image(const char *name)
{
    return QIcon(QStringLiteral(":/images/%1.png").arg(QLatin1String(name)));
}
} // namespace

MyTreeModel::MyTreeModel(QObject *parent)
    : TreeModel(QStringList{QObject::tr("VEXO Source Server")}, parent), directoryIcon(image("153"))
{
    using namespace NavigationNames;
    iconMap.insert(statusInformation(), image("199"));
    iconMap.insert(directoryManagement(), image("131"));
    iconMap.insert(newPublicDirectory(), image("142"));
    iconMap.insert(publicDirectoryList(), image("141"));
    iconMap.insert(exportLinks(), image("130"));
    iconMap.insert(onlineManagement(), image("173"));
    iconMap.insert(userRequestsFiles(), image("174"));
    iconMap.insert(downloadingFiles(), image("174"));
    iconMap.insert(onlineUsers(), image("185"));
    iconMap.insert(options(), image("133"));
    iconMap.insert(help(), image("183"));

    appendRows(QModelIndex(), {statusInformation(), directoryManagement(), exportLinks(),
                               onlineManagement(), options(), help()});
    appendRows(index(1, 0), {newPublicDirectory(), publicDirectoryList()});
    appendRows(index(3, 0), {userRequestsFiles(), downloadingFiles(), onlineUsers()});
}

MyTreeModel::~MyTreeModel() = default;

void MyTreeModel::appendRows(const QModelIndex &parent, const QStringList &texts)
{
    const int first = rowCount(parent);
    insertRows(first, int(texts.size()), parent);
    for (int i = 0; i < texts.size(); ++i)
        setData(index(first + i, 0, parent), texts.at(i), Qt::EditRole);
}

QVariant MyTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return TreeModel::data(index, role);
    case Qt::ToolTipRole:
        // The whole path of a directory the view cuts.
        return TreeModel::data(index, Qt::DisplayRole);
    case Qt::DecorationRole:
        return iconMap.value(itemFor(index)->data(0).toString(), directoryIcon);
    default:
        return QVariant();
    }
}
