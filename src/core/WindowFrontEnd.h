#pragma once

#include <memory>

class QCoreApplication;
class SingleInstance;
class SourceServer;

// The window copy's front end: everything that needs Qt Gui and Qt Widgets. It is built as a
// module of its own that the program loads (see WindowModule) only when a copy shows the
// window, so that a copy that only hands its command line over, and a headless copy, start
// without loading the GUI libraries at all.
class WindowFrontEnd
{
public:
    virtual ~WindowFrontEnd() = default;

    // The widget application that takes the place of the plain event loop, with the
    // program's icon and desktop entry name.
    virtual std::unique_ptr<QCoreApplication> createApplication(int &argc, char **argv) = 0;
    // Shows the main window over the running services; a command line from another copy
    // raises it.
    virtual void showWindow(SourceServer &server, SingleInstance &instance) = 0;
    // Closes the window; called before the services go.
    virtual void closeWindow() = 0;
};

// The module's one entry point, resolved by name: a new front end that the caller owns.
using WindowFrontEndFactory = WindowFrontEnd *(*)();
#define VEXO_WINDOW_FRONT_END_FACTORY "vexoCreateWindowFrontEnd"
