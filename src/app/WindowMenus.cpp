/*
 * Builds the window's "Control" menu and the context menu of the navigation tree, and turns a
 * chosen directory action into a call on the publisher. The directory travels inside the actions:
 * showDirManagerMenu() stores it as their data before the menu opens, and dirOperation() reads it
 * back from the action that was triggered. The actions are made once, in the constructor, and
 * reused each time the context menu is shown.
 */
#include "app/WindowMenus.h"

#include "app/HttpServiceControl.h"
#include "app/NavigationPane.h"
#include "publish/Publisher.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDebug>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTreeView>

WindowMenus::WindowMenus(QMainWindow &window, HttpServiceControl &http, NavigationPane &navigation,
                         Publisher &publisher)
    : QObject(&window), window(window), navigation(navigation), publishing(publisher)
{
    // Object names let findChild() reach the actions whatever language their texts are in.
    setObjectName(QStringLiteral("windowMenus"));
    // The window's texts keep the context they are translated in.
    exitAction = new QAction(QIcon(QStringLiteral(":/images/dialog-close.png")),
                             QCoreApplication::translate("MainWindow", "Exit"), this);
    exitAction->setObjectName(QStringLiteral("exitAction"));
    exportHttpLinkAction =
        new QAction(QCoreApplication::translate("MainWindow", "Export Http Link"), this);
    exportHttpLinkAction->setObjectName(QStringLiteral("exportHttpLinkAction"));
    exportMagnetAction =
        new QAction(QCoreApplication::translate("MainWindow", "Export Magnet"), this);
    exportMagnetAction->setObjectName(QStringLiteral("exportMagnetAction"));
    exportVexoLinkAction =
        new QAction(QCoreApplication::translate("MainWindow", "Export VEXO Link"), this);
    exportVexoLinkAction->setObjectName(QStringLiteral("exportVexoLinkAction"));
    deleteDirAction =
        new QAction(QCoreApplication::translate("MainWindow", "Delete Publiced Directory"), this);
    deleteDirAction->setObjectName(QStringLiteral("deleteDirAction"));
    updateDirAction =
        new QAction(QCoreApplication::translate("MainWindow", "Update Publiced Directory"), this);
    updateDirAction->setObjectName(QStringLiteral("updateDirAction"));

    QMenu *controlMenu =
        window.menuBar()->addMenu(QCoreApplication::translate("MainWindow", "Control"));
    // The start and stop actions come from the HTTP control; addAction() shows them here without
    // taking ownership.
    controlMenu->addAction(http.startAction());
    controlMenu->addAction(http.stopAction());
    controlMenu->addSeparator();
    controlMenu->addAction(exitAction);

    connect(exitAction, &QAction::triggered, this, &WindowMenus::exitRequested);
    // Qt emits this signal only while the view's context menu policy is Qt::CustomContextMenu,
    // which this constructor does not set.
    connect(navigation.view(), &QWidget::customContextMenuRequested, this,
            &WindowMenus::showDirManagerMenu);
    for (QAction *action : {exportHttpLinkAction, exportMagnetAction, exportVexoLinkAction,
                            deleteDirAction, updateDirAction})
        connect(action, &QAction::triggered, this, &WindowMenus::dirOperation);
}

WindowMenus::~WindowMenus() = default;

// The point is ignored because the menu opens at the cursor's global position.
void WindowMenus::showDirManagerMenu(QPoint)
{
    const QString dir = navigation.currentDirectory();
    if (dir.isEmpty())
        return;
    // The directory is fixed here, so a later change of the current node does not redirect the
    // action. With "/srv/films" current, choosing the update action ends in
    // updateDir("/srv/films").
    for (QAction *action : {exportHttpLinkAction, exportMagnetAction, exportVexoLinkAction,
                            deleteDirAction, updateDirAction})
        action->setData(dir);
    // exec() blocks until the menu closes, so the menu can live on the stack. The actions belong
    // to this object and outlive it.
    QMenu menu(&window);
    menu.addAction(exportHttpLinkAction);
    menu.addAction(exportMagnetAction);
    menu.addAction(exportVexoLinkAction);
    menu.addSeparator();
    menu.addAction(updateDirAction);
    menu.addAction(deleteDirAction);
    menu.exec(QCursor::pos());
}

void WindowMenus::dirOperation()
{
    // sender() is null when the slot is called directly rather than by a signal; nothing is done
    // then.
    const auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const QString dir = action->data().toString();
    qDebug() << Q_FUNC_INFO << dir;
    // Actions are told apart by pointer, not by their translated text. A new directory action
    // needs a branch here as well as a place in both action lists and in the menu.
    if (action == exportHttpLinkAction)
        publishing.exportHttpLink(dir);
    else if (action == exportMagnetAction)
        publishing.exportMagnet(dir);
    else if (action == exportVexoLinkAction)
        publishing.exportVEXOLink(dir);
    else if (action == deleteDirAction)
        publishing.removeDir(dir);
    else if (action == updateDirAction)
        publishing.updateDir(dir);
}
