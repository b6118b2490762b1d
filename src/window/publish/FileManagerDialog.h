#pragma once

#include "publish/FileTreeModel.h"

#include <QModelIndex>
#include <QPointer>
#include <QWidget>

class FileIconProxyModel;
class FileShareWidget;
class Publisher;
class QAction;
class QListView;
class QPushButton;
class QSplitter;
class QTreeView;
class QVBoxLayout;

// The published-directory page: shows the directories of a Publisher and the files of one
// of them with their publication state, the links of a clicked file, and offers the export
// of a directory row's links.
class FileManagerDialog : public QWidget
{
    Q_OBJECT
public:
    // The publisher must outlive the page.
    explicit FileManagerDialog(Publisher &publisher, QWidget *parent = nullptr);
    ~FileManagerDialog() override;

    // Shows a published directory's model in the file view: by its path, or by its key.
    void showDir(const QString &dir);
    void showKey(const QString &key);

    QTreeView *fileView() const { return files; }
    QListView *directoryListView() const { return directoryList; }
    // The directory model shown in the file view, or the default model.
    FileTreeModel *shownModel() const { return shown; }
    // The model shown while no directory is.
    FileTreeModel *defaultModel() const { return emptyModel; }

    // State texts of a file whose creation has ended.
    static QString publicedText();
    static QString publicFailedText();

public slots:
    void listViewClicked(const QModelIndex &index);
    // Shows the links of a clicked published file in the link display.
    void viewClicked(const QModelIndex &index);
    // Both open the export menu at the cursor; it offers the directory row that is current
    // in the file view.
    void exportLinksClicked();
    void customContextMenuRequested(const QPoint &pos);
    // The export menu's actions: the links of the shown model's directories whose path
    // begins with the action's directory.
    void exportActions();

private:
    void setupWidgets();
    void fitFileColumns();
    // The "Export Links" button above the views, the export actions and the link display
    // below the file view.
    void setupLinkWidgets();
    // The directory of the file view's current row; empty when no directory row is current.
    QString currentDirectoryRow() const;
    void execExportMenu();
    void showModel(FileTreeModel *model);
    // The icon proxy through which the view shows `model`; made once per model and gone
    // with it.
    FileIconProxyModel *proxyOf(FileTreeModel *model);

    Publisher &publisher;
    FileTreeModel *emptyModel = nullptr;
    QPointer<FileTreeModel> shown;

    QVBoxLayout *mainLayout = nullptr;
    QSplitter *splitter = nullptr;
    QListView *directoryList = nullptr;
    QWidget *rightPane = nullptr;
    QVBoxLayout *rightLayout = nullptr;
    QTreeView *files = nullptr;
    QPushButton *exportLinksButton = nullptr;
    QAction *exportHttpAction = nullptr;
    QAction *exportMagnetAction = nullptr;
    QAction *exportVexoAction = nullptr;
    FileShareWidget *fileShareWidget = nullptr;
};
