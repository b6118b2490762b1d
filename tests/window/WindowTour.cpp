/*
 * Drives the main window for the tests: it names the pages as paths of untranslated node texts and
 * walks such a path down the navigation tree to bring a page up. It also installs a language and
 * writes sample movies. visit translates each step with the catalogues installed at that moment,
 * so one list of stops serves every language, provided the Language object exists before the
 * visit.
 */
#include "WindowTour.h"

#include "TestEnvironment.h"
#include "publish/FileTreeModel.h"
#include "window/MainWindow.h"
#include "window/publish/FileManagerDialog.h"

#include <QCoreApplication>
#include <QStackedWidget>
#include <QTreeView>

namespace vexo::test {

namespace {

// An empty `text` matches the first row, whatever it is called. An invalid `parent` means the top
// level, and an invalid result means that no row matched.
QModelIndex childNamed(const QAbstractItemModel *model, const QModelIndex &parent,
                       const QString &text)
{
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        if (text.isEmpty() || index.data(Qt::EditRole).toString() == text)
            return index;
    }
    return QModelIndex();
}

// The first row of the file view that carries an info-hash: a published movie.
QModelIndex firstPublishedMovie(const QAbstractItemModel *model, const QModelIndex &parent)
{
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        if (!index.siblingAtColumn(FileTreeModel::HashColumn)
                 .data(Qt::EditRole)
                 .toString()
                 .isEmpty())
            return index;
        // Depth first: a row without a hash is searched to its end before the next row is tried.
        const QModelIndex inner = firstPublishedMovie(model, index);
        if (inner.isValid())
            return inner;
    }
    return QModelIndex();
}

} // namespace

// The path texts are looked up in the "QObject" context and compared with the node texts, so a
// renamed node must be renamed here too, or visit returns null. The stop names matter as well:
// tests choose their checks by them.
QList<PageStop> pageStops()
{
    const QString directories = QStringLiteral("Directory management");
    const QString online = QStringLiteral("Online management");
    return {
        {QStringLiteral("status"), {QStringLiteral("Status information")}},
        {QStringLiteral("new-public-directory"),
         {directories, QStringLiteral("New public Directory")}},
        {QStringLiteral("public-directory-list"),
         {directories, QStringLiteral("Public Directory List")}},
        {QStringLiteral("published-directory"),
         {directories, QStringLiteral("Public Directory List"), QString()}},
        {QStringLiteral("export-links"), {QStringLiteral("Export links")}},
        {QStringLiteral("user-requests"), {online, QStringLiteral("User requests files")}},
        {QStringLiteral("downloading"), {online, QStringLiteral("Downloading files")}},
        {QStringLiteral("online-users"), {online, QStringLiteral("Online users")}},
        {QStringLiteral("options"), {QStringLiteral("Options")}},
    };
}

Language::Language(const QString &name, const QString &catalogueDir) : languageName(name)
{
    if (name == QLatin1String("en")) {
        installed = true;
        return;
    }
    // Both files are loaded before either is installed, so a missing catalogue leaves the
    // application's translators untouched.
    installed = program.load(catalogueDir + QLatin1String("/vorlane_") + name) &&
                qt.load(catalogueDir + QLatin1String("/qt_") + name) &&
                QCoreApplication::installTranslator(&program) &&
                QCoreApplication::installTranslator(&qt);
}

// Removing a translator that was never installed has no effect, so this also suits "en" and a
// failed load.
Language::~Language()
{
    QCoreApplication::removeTranslator(&program);
    QCoreApplication::removeTranslator(&qt);
}

QStringList writeSampleMovies(const QString &dir, const QString &ext, int count)
{
    QStringList movies;
    for (int i = 1; i <= count; ++i) {
        // `ext` comes without its dot. With the default count this writes "Sample Movie 1" with
        // 300000 bytes and "Sample Movie 2" with 600000.
        const QString movie = dir + QStringLiteral("/Sample Movie %1.").arg(i) + ext;
        // One failed write gives an empty list, even if earlier movies are already on the disk.
        if (!writeRandomFile(movie, qint64(i) * 300000, quint32(i)))
            return {};
        movies << movie;
    }
    return movies;
}

QWidget *visit(MainWindow &window, const PageStop &stop)
{
    auto *navigation = window.findChild<QTreeView *>(QStringLiteral("navigationView"));
    const QAbstractItemModel *model = navigation->model();
    // Starts invalid, which stands for the root, and moves one level down with each step. The
    // published-directory path goes from the group to its list and, by the empty last text, to the
    // first directory in it.
    QModelIndex node;
    for (const QString &text : stop.path) {
        node = childNamed(
            model, node,
            text.isEmpty() ? text : QCoreApplication::translate("QObject", qPrintable(text)));
        if (!node.isValid())
            return nullptr;
    }
    navigation->selectionModel()->setCurrentIndex(node, QItemSelectionModel::ClearAndSelect);
    if (stop.path.last().isEmpty()) {
        FileManagerDialog *manager = window.directoryManager();
        auto *files = manager->findChild<QTreeView *>();
        files->expandAll();
        const QModelIndex movie = firstPublishedMovie(files->model(), QModelIndex());
        if (movie.isValid()) {
            // Setting the current row does not emit a click, so the dialog's click handler is
            // called directly afterwards. With no published movie the page is shown without this
            // step.
            files->setCurrentIndex(movie);
            manager->viewClicked(movie);
        }
    }
    // Read last, after the selection has had its effect on the stack.
    return window.findChild<QStackedWidget *>(QStringLiteral("pages"))->currentWidget();
}

} // namespace vexo::test
