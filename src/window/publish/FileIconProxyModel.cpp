/*
 * Answers the decoration role itself: the proxy index is mapped to the source model, which gives
 * the path whose icon is fetched.
 */
#include "window/publish/FileIconProxyModel.h"

#include "publish/FileTreeModel.h"

#include <QFileIconProvider>
#include <QFileInfo>

FileIconProxyModel::FileIconProxyModel(QObject *parent)
    : QIdentityProxyModel(parent), iconProvider(std::make_unique<QFileIconProvider>())
{
}

FileIconProxyModel::~FileIconProxyModel() = default;

QVariant FileIconProxyModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DecorationRole)
        return QIdentityProxyModel::data(index, role);
    const auto *files = qobject_cast<const FileTreeModel *>(sourceModel());
    // Other columns get an empty decoration, and so does a source model that is not a
    // FileTreeModel.
    if (!files || !index.isValid() || index.column() != FileTreeModel::NameColumn)
        return QVariant();
    const QString path = files->pathOf(mapToSource(index));
    if (path.isEmpty())
        return QVariant();
    return iconProvider->icon(QFileInfo(path));
}
