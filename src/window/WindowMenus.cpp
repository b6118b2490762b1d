/*
 * Builds the actions once, then shares them between the menu bar and a context menu made anew for
 * each request. The path of a directory travels inside the actions: showDirManagerMenu stores it
 * in them, and dirOperation reads it back from the one that was triggered. Exit is only passed on
 * as a signal.
 */
#include "window/WindowMenus.h"

#include "publish/DirectoryActions.h"
#include "publish/Publisher.h"
#include "window/ActionReportLog.h"
#include "window/HttpServiceControl.h"
#include "window/NavigationPane.h"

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
    setObjectName(QStringLiteral("windowMenus"));
    // The actions are children of this object and live as long as it does; the menus only refer to
    // them.
    const auto action = [this](const QString &text, const char *name) {
        auto *made = new QAction(text, this);
        made->setObjectName(QLatin1String(name));
        return made;
    };
    // The window's texts keep the context they are translated in.
    exitAction = action(QCoreApplication::translate("MainWindow", "Exit"), "exitAction");
    exitAction->setIcon(QIcon(QStringLiteral(":/images/dialog-close.png")));
    exportHttpLinkAction = action(QCoreApplication::translate("MainWindow", "Export Http Link"),
                                  "exportHttpLinkAction");
    exportMagnetAction =
        action(QCoreApplication::translate("MainWindow", "Export Magnet"), "exportMagnetAction");
    exportVexoLinkAction = action(QCoreApplication::translate("MainWindow", "Export VEXO Link"),
                                  "exportVexoLinkAction");
    deleteDirAction = action(QCoreApplication::translate("MainWindow", "Delete Publiced Directory"),
                             "deleteDirAction");
    updateDirAction = action(QCoreApplication::translate("MainWindow", "Update Publiced Directory"),
                             "updateDirAction");

    QMenu *controlMenu =
        window.menuBar()->addMenu(QCoreApplication::translate("MainWindow", "Control"));
    // These two belong to the HTTP control, which also handles them; nothing is connected to them
    // here.
    controlMenu->addAction(http.startAction());
    controlMenu->addAction(http.stopAction());
    controlMenu->addSeparator();
    controlMenu->addAction(exitAction);

    connect(exitAction, &QAction::triggered, this, &WindowMenus::exitRequested);
    connect(navigation.view(), &QWidget::customContextMenuRequested, this,
            &WindowMenus::showDirManagerMenu);
    // One slot serves all five actions and tells them apart by pointer, so a new directory action
    // needs an entry here, in the loop of showDirManagerMenu and in the branches of dirOperation.
    for (QAction *action : {exportHttpLinkAction, exportMagnetAction, exportVexoLinkAction,
                            deleteDirAction, updateDirAction})
        connect(action, &QAction::triggered, this, &WindowMenus::dirOperation);
}

WindowMenus::~WindowMenus() = default;

// The point passed by the view is not used: the directory comes from the current node and the
// menu's place from the cursor.
void WindowMenus::showDirManagerMenu(QPoint)
{
    const QString dir = navigation.currentDirectory();
    // Page and group nodes carry no directory, so they get no menu.
    if (dir.isEmpty())
        return;
    // Stored before the menu opens, so a choice acts on the directory the menu was opened for,
    // even if the current node changes meanwhile.
    for (QAction *action : {exportHttpLinkAction, exportMagnetAction, exportVexoLinkAction,
                            deleteDirAction, updateDirAction})
        action->setData(dir);
    QMenu menu(&window);
    menu.addAction(exportHttpLinkAction);
    menu.addAction(exportMagnetAction);
    menu.addAction(exportVexoLinkAction);
    menu.addSeparator();
    menu.addAction(updateDirAction);
    menu.addAction(deleteDirAction);
    // Blocks in its own event loop until the menu closes, so the local menu outlives the choice
    // made in it.
    menu.exec(QCursor::pos());
}

void WindowMenus::dirOperation()
{
    // sender() is set only while a signal is running this slot; a direct call would get null and
    // do nothing.
    const auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const QString dir = action->data().toString();
    qDebug() << Q_FUNC_INFO << dir;
    DirectoryActions actions(publishing);
    if (action == exportHttpLinkAction)
        logRefusedAction(actions.exportLinks(LinkForm::Http, dir));
    else if (action == exportMagnetAction)
        logRefusedAction(actions.exportLinks(LinkForm::Magnet, dir));
    else if (action == exportVexoLinkAction)
        logRefusedAction(actions.exportLinks(LinkForm::Vexo, dir));
    else if (action == deleteDirAction)
        logRefusedAction(actions.remove(dir));
    else if (action == updateDirAction)
        logRefusedAction(actions.rescan(dir));
}
