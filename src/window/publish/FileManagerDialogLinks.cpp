// The link side of the published-directory page: the export menu on the file view and the
// link display of the clicked file.

#include "window/publish/FileManagerDialog.h"

#include "publish/FileTreeModel.h"
#include "publish/Publisher.h"
#include "publish/ShareLinks.h"
#include "window/publish/FileShareWidget.h"

#include <QAbstractProxyModel>
#include <QAction>
#include <QCursor>
#include <QDebug>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

// Must run after the splitter, the file view and the right pane with its layout exist, since it
// inserts into both layouts and connects to the view. setupWidgets() therefore calls it last.
void FileManagerDialog::setupLinkWidgets()
{
    auto *topBar = new QHBoxLayout;
    topBar->addStretch();
    exportLinksButton = new QPushButton(tr("Export Links"), this);
    exportLinksButton->setObjectName(QStringLiteral("exportLinksButton"));
    topBar->addWidget(exportLinksButton);
    // Above the splitter.
    mainLayout->insertLayout(0, topBar);
    connect(exportLinksButton, &QPushButton::clicked, this, &FileManagerDialog::exportLinksClicked);

    connect(files, &QTreeView::clicked, this, &FileManagerDialog::viewClicked);
    connect(files, &QTreeView::customContextMenuRequested, this,
            &FileManagerDialog::customContextMenuRequested);

    // The three actions share one slot, which tells them apart by sender(). They are owned by the
    // page and so outlive each menu that shows them.
    const auto exportAction = [this](const QString &text) {
        auto *action = new QAction(text, this);
        connect(action, &QAction::triggered, this, &FileManagerDialog::exportActions);
        return action;
    };
    exportHttpAction = exportAction(tr("Export Http Link"));
    exportMagnetAction = exportAction(tr("Export Magnet"));
    exportVexoAction = exportAction(tr("Export VEXO Link"));

    fileShareWidget = new FileShareWidget(rightPane);
    fileShareWidget->setObjectName(QStringLiteral("fileShareWidget"));
    rightLayout->addWidget(fileShareWidget);
}

void FileManagerDialog::viewClicked(const QModelIndex &index)
{
    if (!index.isValid() || !shown)
        return;
    // A click may land in any column, so the file name is taken from the name cell of the same
    // row.
    const QString name =
        index.siblingAtColumn(FileTreeModel::NameColumn).data(Qt::EditRole).toString();
    // The view shows its model through the icon proxy that showModel() sets, so the index belongs
    // to the proxy. It has to be mapped before the FileTreeModel can use it.
    const auto *proxy = static_cast<const QAbstractProxyModel *>(index.model());
    const big_number number = shown->publicationOf(proxy->mapToSource(index)).hash;
    // Directory rows and files not yet published have no links; the display keeps the last.
    if (!isValidHash(number))
        return;
    const QString hash = hashToHex(number);
    fileShareWidget->setLinks(httpLink(publisher.httpLinkBase(), hash, name), vexoLink(hash, name));
}

QString FileManagerDialog::currentDirectoryRow() const
{
    // The current index can remain after the selection is cleared, so a row counts only while
    // something is selected as well.
    const QModelIndex current = files->currentIndex();
    if (!shown || !current.isValid() || !files->selectionModel()->hasSelection())
        return QString();
    const auto *proxy = static_cast<const QAbstractProxyModel *>(files->model());
    const QString path = shown->pathOf(proxy->mapToSource(current));
    // A file row (a movie that exists) offers nothing to export.
    return QFileInfo(path).isFile() ? QString() : path;
}

void FileManagerDialog::execExportMenu()
{
    const QString dir = currentDirectoryRow();
    QMenu menu(this);
    for (QAction *action : {exportHttpAction, exportMagnetAction, exportVexoAction}) {
        // The actions are reused, so their state and directory are renewed each time the menu
        // opens. Without a directory row the menu still appears, with its entries greyed out.
        action->setEnabled(!dir.isEmpty());
        action->setData(dir);
        menu.addAction(action);
    }
    // exec() blocks until the menu closes, which lets the menu live on the stack.
    menu.exec(QCursor::pos());
}

void FileManagerDialog::exportLinksClicked()
{
    execExportMenu();
}

void FileManagerDialog::customContextMenuRequested(const QPoint &)
{
    execExportMenu();
}

void FileManagerDialog::exportActions()
{
    // sender() is null when the slot is called directly instead of through a signal; the chain
    // below then ends in the plain return.
    const auto *action = qobject_cast<const QAction *>(sender());
    LinkForm form;
    if (action && action == exportHttpAction)
        form = LinkForm::Http;
    else if (action && action == exportMagnetAction)
        form = LinkForm::Magnet;
    else if (action && action == exportVexoAction)
        form = LinkForm::Vexo;
    else
        return;
    // This is the directory that execExportMenu() attached when the menu opened, not a fresh look
    // at the current row.
    const QString pathFilter = action->data().toString();
    qDebug() << Q_FUNC_INFO << pathFilter;
    publisher.exportModelLinks(shown, form, pathFilter);
}
