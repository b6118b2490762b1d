#pragma once

#include <QString>
#include <QStringList>
#include <QTranslator>

#include <memory>

class MainWindow;
class QWidget;

namespace vexo::test {

// One page of the main window as an operator reaches it: through the nodes of the
// navigation tree, named by their untranslated texts. An empty last node stands for the
// first published directory.
struct PageStop
{
    QString name; // short and fit for a file name
    QStringList path;
};

// Every page of the window, in the order of the navigation tree.
QList<PageStop> pageStops();

// The program's texts in one of its languages: "en" (the source texts) or "zh_CN" (the
// catalogues built next to the program). Installed for as long as the object lives.
class Language
{
public:
    Language(const QString &name, const QString &catalogueDir);
    ~Language();
    bool isInstalled() const { return installed; }
    QString name() const { return languageName; }

private:
    QString languageName;
    QTranslator program;
    QTranslator qt;
    bool installed = false;
};

// Writes a small directory of generated movies with the extension `ext`; returns the paths.
QStringList writeSampleMovies(const QString &dir, const QString &ext, int count = 2);

// Selects the node of `stop` in the window's navigation, as a click would. On the
// published-directory page the first published movie is then clicked too, so that its links
// are shown. Returns the page shown, or nothing when the node is not there.
QWidget *visit(MainWindow &window, const PageStop &stop);

} // namespace vexo::test
