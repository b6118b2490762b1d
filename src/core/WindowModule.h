#pragma once

#include "core/WindowFrontEnd.h"

#include <QLibrary>
#include <QString>

#include <memory>

// Finds and loads the window front end module. It is installed (and built) in a directory at
// a fixed step from the program's binary, so any prefix and the build tree work alike. The
// module stays loaded until the process ends.
class WindowModule
{
public:
    // Where the module of this binary is; needs the application object.
    static QString defaultPath();

    // The module's front end; nothing when the module is missing or broken, and then
    // errorText() says why in one line.
    std::unique_ptr<WindowFrontEnd> load(const QString &path = defaultPath());
    QString errorText() const { return error; }

private:
    QLibrary library;
    QString error;
};
