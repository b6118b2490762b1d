/*
 * Holds the navigation tree: fixed pages on the top two levels, and the published directories
 * under the public directory list. A node stores a single value in its item's extra, either a
 * PageId or a directory path, and data works out text, icon and roles from the type of that value.
 * Parents are found by searching the tree with pageIndex, so the top level has to be laid out
 * first.
 */
#include "window/MyTreeModel.h"

namespace {
QIcon image(const char *name)
{
    return QIcon(QStringLiteral(":/images/%1.png").arg(QLatin1String(name)));
}
} // namespace

MyTreeModel::MyTreeModel(QObject *parent)
    : TreeModel(QStringList{QObject::tr("VEXO Source Server")}, parent), directoryIcon(image("153"))
{
    pageIcons = {
        {PageId::StatusInformation, image("199")},
        {PageId::DirectoryManagement, image("131")},
        {PageId::NewPublicDirectory, image("142")},
        {PageId::PublicDirectoryList, image("141")},
        {PageId::ExportLinks, image("130")},
        {PageId::OnlineManagement, image("173")},
        {PageId::UserRequestsFiles, image("174")},
        {PageId::DownloadingFiles, image("174")},
        {PageId::OnlineUsers, image("185")},
        {PageId::Options, image("133")},
        {PageId::Help, image("183")},
    };

    appendPages(QModelIndex(),
                {PageId::StatusInformation, PageId::DirectoryManagement, PageId::ExportLinks,
                 PageId::OnlineManagement, PageId::Options, PageId::Help});
    // The parent must exist by now: for a missing page pageIndex returns an invalid index, which
    // would put these pages on the top level.
    appendPages(pageIndex(PageId::DirectoryManagement),
                {PageId::NewPublicDirectory, PageId::PublicDirectoryList});
    appendPages(pageIndex(PageId::OnlineManagement),
                {PageId::UserRequestsFiles, PageId::DownloadingFiles, PageId::OnlineUsers});
}

MyTreeModel::~MyTreeModel() = default;

void MyTreeModel::appendPages(const QModelIndex &parent, const QList<PageId> &ids)
{
    const int first = rowCount(parent);
    // The rows are inserted before their values are set, because itemFor needs the index of an
    // existing row.
    insertRows(first, int(ids.size()), parent);
    for (int i = 0; i < ids.size(); ++i)
        itemFor(index(first + i, 0, parent))->setExtra(QVariant::fromValue(ids.at(i)));
}

QModelIndex MyTreeModel::pageIndex(PageId id) const
{
    const auto isPage = [id](const QModelIndex &node) {
        const QVariant page = node.data(PageRole);
        // A directory node gives no value for PageRole. Without the validity check it would
        // convert to the PageId of value zero and could pass for that page.
        return page.isValid() && page.value<PageId>() == id;
    };
    // Pages sit on the top two levels; the published directories below them are not looked
    // through.
    for (int row = 0; row < rowCount(); ++row) {
        const QModelIndex top = index(row, 0);
        if (isPage(top))
            return top;
        for (int childRow = 0; childRow < rowCount(top); ++childRow) {
            if (isPage(index(childRow, 0, top)))
                return index(childRow, 0, top);
        }
    }
    return QModelIndex();
}

void MyTreeModel::appendDirectories(const QStringList &dirs)
{
    const QModelIndex parent = pageIndex(PageId::PublicDirectoryList);
    // New nodes go after the present ones: with two directories listed, the next three take rows
    // 2, 3 and 4.
    const int first = rowCount(parent);
    insertRows(first, int(dirs.size()), parent);
    for (int i = 0; i < dirs.size(); ++i)
        itemFor(index(first + i, 0, parent))->setExtra(dirs.at(i));
}

bool MyTreeModel::removeDirectory(const QString &dir)
{
    const QModelIndex parent = pageIndex(PageId::PublicDirectoryList);
    const int rows = rowCount(parent);
    // An exact match anywhere in the list wins over one that differs in case. With "/Movies" and
    // "/movies" both listed, removing "/movies" takes the second, though the first comes earlier.
    // At most one row goes.
    for (const Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
        for (int row = 0; row < rows; ++row) {
            if (index(row, 0, parent).data(DirectoryRole).toString().compare(dir, cs) == 0)
                return removeRows(row, 1, parent);
        }
    }
    return false;
}

QVariant MyTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const QVariant node = itemFor(index)->extra();
    // The stored type decides, not the text, so a directory named like a page is still a
    // directory.
    const bool isPage = node.metaType() == QMetaType::fromType<PageId>();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ToolTipRole: // the whole path of a directory the view cuts
        return isPage ? QVariant(pageName(node.value<PageId>())) : node;
    case Qt::DecorationRole:
        return isPage ? pageIcons.value(node.value<PageId>()) : directoryIcon;
    case PageRole:
        return isPage ? node : QVariant();
    case DirectoryRole:
        return isPage ? QVariant() : node;
    default:
        return QVariant();
    }
}
