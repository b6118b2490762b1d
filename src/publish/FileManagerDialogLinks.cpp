// The link side of the published-directory page: the export slots, the export menu on the
// file view and the link display of the clicked file.

#include "publish/FileManagerDialog.h"

#include "publish/FileShareWidget.h"
#include "publish/FileTreeModel.h"
#include "publish/LinksFile.h"
#include "publish/ShareLinks.h"
#include "settings/ApplicationSettings.h"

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

// Needs m_mainLayout, m_fileView, m_rightPane and m_rightLayout to exist already, since it adds to
// them and connects to the view's signals.
void FileManagerDialog::setupLinkWidgets()
{
    auto *topBar = new QHBoxLayout;
    topBar->addStretch();
    m_exportLinksButton = new QPushButton(tr("Export Links"), this);
    m_exportLinksButton->setObjectName(QStringLiteral("exportLinksButton"));
    topBar->addWidget(m_exportLinksButton);
    // Above the splitter.
    m_mainLayout->insertLayout(0, topBar);
    connect(m_exportLinksButton, &QPushButton::clicked, this,
            &FileManagerDialog::exportLinksClicked);

    connect(m_fileView, &QTreeView::clicked, this, &FileManagerDialog::viewClicked);
    // Qt emits this signal only while the view's context menu policy is Qt::CustomContextMenu.
    connect(m_fileView, &QTreeView::customContextMenuRequested, this,
            &FileManagerDialog::customContextMenuRequested);

    // The actions belong to the dialog and share one slot; exportActions() tells them apart by
    // comparing sender() with the members.
    const auto exportAction = [this](const QString &text) {
        auto *action = new QAction(text, this);
        connect(action, &QAction::triggered, this, &FileManagerDialog::exportActions);
        return action;
    };
    m_exportHttpAction = exportAction(tr("Export Http Link"));
    m_exportMagnetAction = exportAction(tr("Export Magnet"));
    m_exportVexoAction = exportAction(tr("Export VEXO Link"));

    m_fileShareWidget = new FileShareWidget(m_rightPane);
    m_fileShareWidget->setObjectName(QStringLiteral("fileShareWidget"));
    m_rightLayout->addWidget(m_fileShareWidget);
}

// An empty dir selects all models in the map's ascending key order. Otherwise the lookup uses the
// lower-case key, so "D:/Films" and "d:/films" reach the same model.
void FileManagerDialog::exportDirectory(int form, const QString &dir)
{
    QList<FileTreeModel *> models;
    if (dir.isEmpty()) {
        models = m_models.values();
    } else if (FileTreeModel *model = m_models.value(dir.toLower())) {
        models.append(model);
    }
    // An unknown directory still rewrites the file, empty: the operator sees that nothing
    // was exported instead of an old list.
    writeLinksFile(models, form, false, QString());
}

void FileManagerDialog::exportHttpLink(const QString &dir)
{
    exportDirectory(int(LinkForm::Http), dir);
}

void FileManagerDialog::exportHttpLink()
{
    exportHttpLink(QString());
}

void FileManagerDialog::exportMagnet(const QString &dir)
{
    exportDirectory(int(LinkForm::Magnet), dir);
}

void FileManagerDialog::exportMagnet()
{
    exportMagnet(QString());
}

void FileManagerDialog::exportVEXOLink(const QString &dir)
{
    exportDirectory(int(LinkForm::Vexo), dir);
}

void FileManagerDialog::exportVEXOLink()
{
    exportVEXOLink(QString());
}

// Takes both the link form and the use of the time range from the settings, where the other export
// slots fix the form and pass false.
void FileManagerDialog::exportLinksBySettings()
{
    const ApplicationSettings *settings = ApplicationSettings::instance();
    writeLinksFile(m_models.values(), settings->exportLinksType(), settings->useTimeRange(),
                   QString());
}

void FileManagerDialog::viewClicked(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    // Going through siblings of the clicked index makes a click in any column work. The hash cell
    // reads as empty until the row has a valid hash, and keeps the earlier hash while a published
    // row is hashed again.
    const QString name =
        index.siblingAtColumn(FileTreeModel::NameColumn).data(Qt::EditRole).toString();
    const QString hash =
        index.siblingAtColumn(FileTreeModel::HashColumn).data(Qt::EditRole).toString();
    // Directory rows and files not yet published have no links; the display keeps the last.
    if (hash.isEmpty())
        return;
    m_fileShareWidget->setLinks(httpLink(linkHostAndPort(), hash, name), vexoLink(hash, name));
}

QString FileManagerDialog::currentDirectoryRow() const
{
    const auto *model = qobject_cast<const FileTreeModel *>(m_fileView->model());
    const QModelIndex current = m_fileView->currentIndex();
    // A view can keep a current index after its selection is cleared, so a selection is required
    // too; otherwise the menu would offer a row that is not highlighted.
    if (!model || !current.isValid() || !m_fileView->selectionModel()->hasSelection())
        return QString();
    const QString path =
        model->itemFor(current.siblingAtColumn(FileTreeModel::NameColumn))->extra().toString();
    // A file row (a movie that exists) offers nothing to export.
    return QFileInfo(path).isFile() ? QString() : path;
}

// The same three actions serve each menu, so their enabled state and directory are set anew before
// exec(). QMenu::addAction() takes no ownership of them, so they outlive the local menu.
void FileManagerDialog::execExportMenu()
{
    const QString dir = currentDirectoryRow();
    QMenu menu(this);
    for (QAction *action : {m_exportHttpAction, m_exportMagnetAction, m_exportVexoAction}) {
        action->setEnabled(!dir.isEmpty());
        action->setData(dir);
        menu.addAction(action);
    }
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

// sender() is null when the slot is called directly. The null test before each comparison keeps
// that from matching a member that is still null before setupLinkWidgets() has run.
void FileManagerDialog::exportActions()
{
    const auto *action = qobject_cast<const QAction *>(sender());
    LinkForm form;
    if (action && action == m_exportHttpAction)
        form = LinkForm::Http;
    else if (action && action == m_exportMagnetAction)
        form = LinkForm::Magnet;
    else if (action && action == m_exportVexoAction)
        form = LinkForm::Vexo;
    else
        return;
    const QString pathFilter = action->data().toString();
    qDebug() << Q_FUNC_INFO << pathFilter;
    // Exports from the model in the view, where the directory row was picked, and not from
    // m_models. If the view has no FileTreeModel, the list stays empty and writeLinksFile() still
    // runs.
    QList<FileTreeModel *> shown;
    if (auto *model = qobject_cast<FileTreeModel *>(m_fileView->model()))
        shown.append(model);
    writeLinksFile(shown, int(form), false, pathFilter);
}
