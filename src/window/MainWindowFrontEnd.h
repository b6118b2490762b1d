#pragma once

#include "core/WindowFrontEnd.h"

class MainWindow;

// The front end of the window module: the widget application and the main window with its
// tray icon.
class MainWindowFrontEnd : public WindowFrontEnd
{
public:
    MainWindowFrontEnd();
    ~MainWindowFrontEnd() override;

    std::unique_ptr<QCoreApplication> createApplication(int &argc, char **argv) override;
    void showWindow(SourceServer &server, SingleInstance &instance) override;
    void closeWindow() override;

private:
    std::unique_ptr<MainWindow> window;
};

extern "C" WindowFrontEnd *vexoCreateWindowFrontEnd();
