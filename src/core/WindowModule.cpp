#include "core/WindowModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString WindowModule::defaultPath()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QLatin1String("/" VEXO_BIN_TO_MODULE_DIR "/vexo-window.so"));
}

std::unique_ptr<WindowFrontEnd> WindowModule::load(const QString &path)
{
    error.clear();
    if (!QFileInfo::exists(path)) {
        error =
            QStringLiteral("the window module %1 is missing").arg(QDir::toNativeSeparators(path));
        return nullptr;
    }
    library.setFileName(path);
    // The front end's objects live until the process ends: never unload their code.
    // Every symbol it takes from the program is bound at once: a module built for another
    // program fails here, not at its first call.
    library.setLoadHints(QLibrary::PreventUnloadHint | QLibrary::ResolveAllSymbolsHint);
    if (!library.load()) {
        // The loader's text names the file and the cause; keep it on one line.
        error = QStringLiteral("the window module cannot be loaded: %1")
                    .arg(library.errorString().simplified());
        return nullptr;
    }
    const auto factory =
        reinterpret_cast<WindowFrontEndFactory>(library.resolve(VEXO_WINDOW_FRONT_END_FACTORY));
    if (!factory) {
        error = QStringLiteral("%1 is not the window module of this program")
                    .arg(QDir::toNativeSeparators(path));
        return nullptr;
    }
    return std::unique_ptr<WindowFrontEnd>(factory());
}
