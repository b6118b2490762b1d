#include "window/publish/LinksFileEditor.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

void openLinksFileInEditor(const QString &path)
{
    // Tests and headless runs have nobody to look at an editor.
    if (qEnvironmentVariableIsSet("VEXO_NO_EDITOR") ||
        QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
