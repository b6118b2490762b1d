#include "window/MainWindowFrontEnd.h"

#include "core/CommandRunner.h"
#include "core/SingleInstance.h"
#include "core/SourceServer.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QIcon>

MainWindowFrontEnd::MainWindowFrontEnd() = default;

MainWindowFrontEnd::~MainWindowFrontEnd() = default;

std::unique_ptr<QCoreApplication> MainWindowFrontEnd::createApplication(int &argc, char **argv)
{
    auto app = std::make_unique<QApplication>(argc, argv);
    // Lets Wayland desktops match the window to the installed menu entry and its icon; the
    // installed icon theme sizes are sharper than the built-in one where they exist.
    QGuiApplication::setDesktopFileName(QStringLiteral("vexo-source-server"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("vexo-source-server"),
                                                 QIcon(QStringLiteral(":/images/128.png"))));
    return app;
}

void MainWindowFrontEnd::showWindow(SourceServer &server, SingleInstance &instance)
{
    window = std::make_unique<MainWindow>(server);
    window->show();
    QObject::connect(&instance, &SingleInstance::messageReceived, window.get(),
                     &MainWindow::activate);
    // Without a tray icon nothing else brings a hidden window back.
    if (!window->systemTrayIcon())
        QObject::connect(&server.commands(), &CommandRunner::windowWanted, window.get(),
                         &QWidget::show);
}

void MainWindowFrontEnd::closeWindow()
{
    window.reset();
}

WindowFrontEnd *vexoCreateWindowFrontEnd()
{
    return std::make_unique<MainWindowFrontEnd>().release();
}
