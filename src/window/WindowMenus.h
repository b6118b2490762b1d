#pragma once

#include <QObject>
#include <QPoint>

class HttpServiceControl;
class NavigationPane;
class Publisher;
class QAction;
class QMainWindow;

// The window's menus: "Control" in the menu bar (start and stop the HTTP service, exit) and
// the menu a published directory's navigation node opens (export its links, update or
// remove it).
class WindowMenus : public QObject
{
    Q_OBJECT
public:
    // The control menu goes into window's menu bar; the directory menu opens on the
    // navigation's view.
    WindowMenus(QMainWindow &window, HttpServiceControl &http, NavigationPane &navigation,
                Publisher &publisher);
    ~WindowMenus() override;

signals:
    // "Exit" was chosen.
    void exitRequested();

protected slots:
    // Opens the directory menu at the mouse, for the current node when it is a published
    // directory.
    void showDirManagerMenu(QPoint point);

private:
    // Runs the directory action of the sender on the directory it carries.
    void dirOperation();

    QMainWindow &window;
    NavigationPane &navigation;
    Publisher &publishing;
    QAction *exitAction;
    QAction *exportHttpLinkAction;
    QAction *exportMagnetAction;
    QAction *exportVexoLinkAction;
    QAction *deleteDirAction;
    QAction *updateDirAction;
};
