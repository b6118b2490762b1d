/*
 * Opens the real main window at its default size and checks, page by page and in two languages,
 * that no visible control is cut off or smaller than it needs. The data function makes one row for
 * each pair of language and page. Each row goes through openWindowIn, which builds the server, the
 * window and the published movies only when the language changes, so rows of one language share
 * them. visit then selects the page and controlFault judges its controls one at a time; the faults
 * are gathered first, so a failing row names them all. Pages with a file table also have their
 * columns measured.
 */
#include "core/SourceServer.h"
#include "window/MainWindow.h"

#include "AppTestSupport.h"
#include "TestEnvironment.h"
#include "WindowTour.h"
#include "common/AppPaths.h"
#include "publish/Publisher.h"
#include "settings/ApplicationSettings.h"
#include "torrent/TorrentManager.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTreeView>

#include <memory>

using vexo::test::Language;
using vexo::test::PageStop;

namespace {

// Compared for equality with the window's size, so a new starting size of the window has to be
// entered here as well.
constexpr QSize DefaultSize(735, 500);

// Puts widgets of different depth into one coordinate system, that of `window`, so that their
// rectangles can be compared. `window` must be the widget itself or one of its ancestors, as mapTo
// requires.
QRect rectIn(const QWidget *widget, const QWidget *window)
{
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

QString describe(const QWidget *widget)
{
    QString text;
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        text = button->text();
    else if (const auto *label = qobject_cast<const QLabel *>(widget))
        text = label->text();
    // One arg call with three strings fills all places in a single pass, so a "%1" inside the
    // widget's own text stays as it is.
    return QStringLiteral("%1 \"%2\" (%3)")
        .arg(QLatin1String(widget->metaObject()->className()), text, widget->objectName());
}

bool isControl(const QWidget *widget)
{
    // The editor inside a spin box or combo box is part of that field.
    const QWidget *parent = widget->parentWidget();
    // The cast of a null parent gives null, so a widget without a parent goes on to the type test
    // below.
    if (qobject_cast<const QAbstractSpinBox *>(parent) || qobject_cast<const QComboBox *>(parent))
        return false;
    return qobject_cast<const QAbstractButton *>(widget) ||
           qobject_cast<const QLineEdit *>(widget) ||
           qobject_cast<const QAbstractSpinBox *>(widget) ||
           qobject_cast<const QComboBox *>(widget) || qobject_cast<const QLabel *>(widget);
}

// What is wrong with a control of the shown page: cut by one of the widgets it lies in
// (the page, a group box, the window), or narrower than its text needs.
QString controlFault(const QWidget *control, const QWidget *page, const QWidget *window)
{
    const QRect rect = rectIn(control, window);
    // Each ancestor is tested, not just the page: a control can lie inside the page's rectangle
    // and still be clipped by a smaller group box between them.
    for (const QWidget *outer = control->parentWidget(); outer; outer = outer->parentWidget()) {
        if (!rectIn(outer, window).contains(rect))
            return QStringLiteral("%1 at %2,%3 %4x%5 is cut by %6")
                .arg(describe(control))
                .arg(rect.x())
                .arg(rect.y())
                .arg(rect.width())
                .arg(rect.height())
                .arg(describe(outer));
        // Placed after the test, so the page itself still counts as an outer widget. Whether the
        // page fits the window is checked by the test function.
        if (outer == page)
            break;
    }
    const auto *label = qobject_cast<const QLabel *>(control);
    // A wrapping label has no single width its text needs, and an empty one shows nothing. Both
    // skip only the size test; the clipping test above has already covered them.
    if (label && (label->wordWrap() || label->text().isEmpty()))
        return QString();
    // Either dimension alone is enough for a fault: a button of 80x24 whose hint is 96x24 is
    // reported although its height fits.
    const QSize needed = control->minimumSizeHint();
    if (control->width() < needed.width() || control->height() < needed.height())
        return QStringLiteral("%1 is %2x%3 but needs %4x%5")
            .arg(describe(control))
            .arg(control->width())
            .arg(control->height())
            .arg(needed.width())
            .arg(needed.height());
    return QString();
}

} // namespace

// Every page of the real window, at the window's default size, in English and in Chinese:
// nothing an operator needs is cut off or pushed out of sight.
class PageFitTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Language> language;
    // The window holds on to this server, so the server is declared before it: members are
    // destroyed in reverse order and the window goes first.
    std::unique_ptr<SourceServer> server;
    std::unique_ptr<MainWindow> window;
    QTemporaryDir media;

    // The window was built on a reference to the server and must be gone before it. Resetting
    // empty pointers does nothing, so this may also run before the first window exists.
    void destroyWindow()
    {
        window.reset();
        server.reset();
    }

    // A window in `name`'s texts, with a directory of two movies published.
    void openWindowIn(const QString &name)
    {
        if (window && language && language->name() == name)
            return;
        destroyWindow();
        // The old translators are removed before the new ones are built. Assignment alone would
        // construct the new object while the old catalogues were still installed.
        language.reset();
        language = std::make_unique<Language>(name, QStringLiteral(VEXO_BIN_DIR));
        QVERIFY(language->isInstalled());
        // A fresh start: the directory is published anew in every language.
        QDir(applicationDir() + QLatin1String("/metadata")).removeRecursively();
        QDir(applicationDir() + QLatin1String("/torrents")).removeRecursively();
        vexo::test::writeConfig(applicationDir(), vexo::test::freeTcpPort(),
                                vexo::test::freeTcpPort());
        // Built only after the language is installed and the configuration written, so that both
        // are in place while the server and the window are constructed.
        server = std::make_unique<SourceServer>();
        server->start();
        window = std::make_unique<MainWindow>(*server);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QString movies = media.filePath(QStringLiteral("Movies"));
        QCOMPARE(vexo::test::writeSampleMovies(movies, QStringLiteral("avi")).size(), 2);
        window->publisher()->publicDir(movies);
        // Polls with the event loop running, for up to two minutes, until both movies count as
        // published.
        QTRY_COMPARE_WITH_TIMEOUT(window->publisher()->publicedCount(), 2, 120000);
    }

private slots:
    void cleanupTestCase()
    {
        destroyWindow();
        language.reset();
    }

    // Two languages times nine stops give 18 rows, tagged like "zh_CN options". Language is the
    // outer loop, so the window is rebuilt once on the way and not for each row.
    void everyPageFitsTheDefaultSize_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("path");
        // Columns of the page's table that must be wholly in view, without scrolling.
        QTest::addColumn<QList<int>>("columnsInView");
        const QList<int> fileColumns{0, 1, 2, 3};
        for (const char *name : {"en", "zh_CN"}) {
            for (const PageStop &stop : vexo::test::pageStops()) {
                // True for public-directory-list and published-directory. The new-public-directory
                // stop does not contain "directory-list" and gets an empty column list, which ends
                // its test before the table checks.
                const bool files = stop.name.contains(QLatin1String("directory-list")) ||
                                   stop.name == QLatin1String("published-directory");
                QTest::addRow("%s %s", name, qPrintable(stop.name))
                    << QString::fromLatin1(name) << stop.path
                    << (files ? fileColumns : QList<int>());
            }
        }
    }
    void everyPageFitsTheDefaultSize()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, path);
        QFETCH(QList<int>, columnsInView);
        openWindowIn(language);
        // A failed QVERIFY in openWindowIn returns from that helper only. Without this check the
        // row would go on and could dereference a window that was never built.
        if (QTest::currentTestFailed())
            return;

        QWidget *page = vexo::test::visit(*window, PageStop{QString(), path});
        QVERIFY(page);
        QTest::qWait(50); // layouts settle
        // Checked after the page is shown, so a page whose minimum size makes the window grow
        // fails here.
        QCOMPARE(window->size(), DefaultSize);
        QVERIFY(window->rect().contains(rectIn(page, window.get())));

        QStringList faults;
        const QList<QWidget *> children = page->findChildren<QWidget *>();
        for (const QWidget *control : children) {
            // Visibility is asked relative to the window, which leaves out controls that are
            // hidden themselves or lie in a hidden container.
            if (!isControl(control) || !control->isVisibleTo(window.get()))
                continue;
            const QString fault = controlFault(control, page, window.get());
            if (!fault.isEmpty())
                faults << fault;
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));

        if (columnsInView.isEmpty())
            return;
        const auto *view = page->findChild<QTreeView *>();
        QVERIFY(view);
        const QHeaderView *header = view->header();
        for (const int column : qAsConst(columnsInView)) {
            const QString title = view->model()->headerData(column, Qt::Horizontal).toString();
            // The position is relative to the viewport and includes scrolling. With a viewport of
            // 680, a column at 600 that is 90 wide ends at 690 and fails.
            const int left = header->sectionViewportPosition(column);
            // Column 0 has to be in view but may be narrower than its title's size hint; the other
            // columns must reach theirs.
            const int width = header->sectionSize(column);
            QVERIFY2(left >= 0 && left + width <= view->viewport()->width(),
                     qPrintable(QStringLiteral("\"%1\" at %2..%3 of %4")
                                    .arg(title)
                                    .arg(left)
                                    .arg(left + width)
                                    .arg(view->viewport()->width())));
            // The title and the cells below it are shown whole.
            QVERIFY2(width >= header->sectionSizeHint(column) || column == 0,
                     qPrintable(QStringLiteral("\"%1\" is %2 wide, its title needs %3")
                                    .arg(title)
                                    .arg(width)
                                    .arg(header->sectionSizeHint(column))));
        }
    }
};

VEXO_TEST_MAIN(PageFitTest)
#include "PageFitTest.moc"
