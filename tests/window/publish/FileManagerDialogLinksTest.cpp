/*
 * Clicks through a page of published directories and checks the links it displays, copies to the
 * clipboard and exports to a file on a temporary desktop. initTestCase publishes three movies
 * under Movies and one under Series with a running engine and keeps each announced hash, from
 * which the expected links are built. The tests share one publisher, one page and one links file
 * and run in the order of their declaration, so pageLayout returns to Movies and
 * exportThatCannotWrite clears the path it blocked.
 */
#include "TestServices.h"
#include "window/publish/FileManagerDialog.h"

#include "publish/FileTreeModel.h"
#include "publish/Publisher.h"
#include "publish/ShareLinks.h"
#include "settings/ApplicationSettings.h"
#include "torrent/TorrentManager.h"
#include "window/publish/NewPublicDialog.h"

#include "PublishTestSupport.h"
#include "TestEnvironment.h"

#include <QAbstractProxyModel>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <functional>
#include <memory>

using namespace vexo::test;

namespace {

constexpr int kPublishTimeoutMs = 120000;

// The lists run in parallel: index i in each belongs to the same menu entry. Texts, states and
// data are copies taken while the menu was open, but the actions are plain pointers that MenuSeen
// does not own, so they may be triggered only as long as their owner keeps them.
struct MenuSeen
{
    QStringList texts;
    QList<bool> enabled;
    QStringList data;
    QList<QAction *> actions;
};

// Records the export menu that the next call opens and closes it without a choice.
MenuSeen recordMenu(const std::function<void()> &open)
{
    MenuSeen seen;
    // A timer reads the menu because open() may stay inside the menu's own event loop until the
    // menu closes; timers still fire in such a loop, while code after open() would have to wait.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        poll.stop();
        for (QAction *action : menu->actions()) {
            seen.texts << action->text();
            seen.enabled << action->isEnabled();
            seen.data << action->data().toString();
            seen.actions << action;
        }
        menu->close();
    });
    poll.start(20);
    open();
    return seen;
}

} // namespace

class FileManagerDialogLinksTest : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir fixtureDir;
    QString movies;
    QString series;
    // Movie path -> hex info-hash, as announced by torrentPubliced.
    QMap<QString, QString> hashes;
    std::unique_ptr<Publisher> publisher;
    std::unique_ptr<FileManagerDialog> managerPage;

    QString desktopFile() const { return fixtureDir.filePath("home/Desktop/R2EZoziv.txt"); }
    QByteArray exported() const { return readAll(desktopFile()); }
    QTreeView *view() const { return managerPage->fileView(); }

    // Puts CRLF after every text, the last one included, as the export file has it; an empty list
    // gives no bytes.
    QByteArray lines(const QStringList &texts) const
    {
        QByteArray bytes;
        for (const QString &text : texts)
            bytes += text.toUtf8() + "\r\n";
        return bytes;
    }
    // The name goes in as it stands, so callers pass it already percent-encoded, and with the
    // directory prefix where an exported link is expected. A movie missing from hashes yields a
    // link with an empty hash.
    QString vexo(const QString &movie, const QString &name) const
    {
        return "vexo://" + hashes.value(movie) + "|" + name;
    }
    // Goes from the path to the index in the source model and from there to the proxy index that
    // the view understands. The result is invalid if the view has no proxy, the page has no shown
    // model or the path has no row.
    QModelIndex rowOf(const QString &path) const
    {
        // The view shows the model through its icon proxy.
        const auto *proxy = qobject_cast<QAbstractProxyModel *>(view()->model());
        const FileTreeModel *model = managerPage->shownModel();
        return proxy && model ? proxy->mapFromSource(model->indexOfFile(path)) : QModelIndex();
    }
    // Clearing the selection model drops the current index along with the selection, so an invalid
    // index leaves the view with no current row at all.
    void makeCurrent(const QModelIndex &index)
    {
        view()->selectionModel()->clear();
        if (index.isValid())
            view()->setCurrentIndex(index);
    }

private slots:
    void initTestCase();
    void cleanupTestCase();

    void pageLayout();
    void clickedFileShowsItsLinks();
    void exportMenuOffersDirectoryRowsOnly_data();
    void exportMenuOffersDirectoryRowsOnly();
    void exportsAnswerWithThePathWritten_data();
    void exportsAnswerWithThePathWritten();
    void exportThatCannotWrite();
    void copiedLinksOfHostileNames();
};

void FileManagerDialogLinksTest::initTestCase()
{
    // The export lands on the test's own desktop.
    qputenv("HOME", fixtureDir.filePath("home").toUtf8());
    // An inherited value could lead the desktop lookup to user directory settings outside the
    // temporary home.
    qunsetenv("XDG_CONFIG_HOME");
    QVERIFY(QDir().mkpath(fixtureDir.filePath("home/Desktop")));

    writePublishConfig(QStringLiteral("avi,mkv"), 64, QString(), fixtureDir.filePath("downloads"));
    ApplicationSettings *settings = &vexo::test::settings();
    settings->setUseWhat(0);
    settings->setHttpAddress(QStringLiteral("127.0.0.1"));
    settings->setHttpPort(3200);
    QVERIFY(vexo::test::engine().start({0, 0}));

    movies = fixtureDir.filePath("Movies");
    series = fixtureDir.filePath("Series");
    QVERIFY(writeRandomFile(movies + "/Film.avi", 70000, 1));
    QVERIFY(writeRandomFile(movies + "/Drama/Ein Film ä.avi", 50000, 2));
    QVERIFY(writeRandomFile(movies + "/Drama2/x y.mkv", 40000, 3));
    QVERIFY(writeRandomFile(series + "/Pilot.mkv", 30000, 4));

    publisher = std::make_unique<Publisher>(*settings, vexo::test::engine());
    managerPage = std::make_unique<FileManagerDialog>(*publisher);
    QSignalSpy loaded(publisher.get(), &Publisher::loaded);
    publisher->loadState();
    // The signal may already have arrived during loadState(); wait() alone would then wait for a
    // second one and fail.
    QVERIFY(loaded.size() == 1 || loaded.wait());
    QSignalSpy published(publisher.get(), &Publisher::torrentPubliced);

    // Published the way an operator does it: choose a directory on the new-publication page
    // and confirm; the main window hands the choice to the manager.
    NewPublicDialog page(vexo::test::settings());
    connect(&page, &NewPublicDialog::newPublic, publisher.get(), [this](const QString &dir) {
        if (!publisher->contains(dir))
            publisher->publicDir(dir);
    });
    // The click on browseButton opens a modal chooser and returns only when that is closed, so the
    // code that operates the chooser is queued first and runs inside the chooser's event loop.
    // Series goes before Movies, which lets the export tests tell key order from the order of
    // publication.
    for (const QString &dir : {series, movies}) {
        QTimer::singleShot(0, this, [dir] {
            QTRY_VERIFY(qobject_cast<QFileDialog *>(QApplication::activeModalWidget()));
            auto *chooser = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            chooser->setDirectory(dir);
            // QFileDialog declares accept() protected, while it is public in QDialog; the call
            // through the base is virtual and still runs the file dialog's own version.
            static_cast<QDialog *>(chooser)->accept();
        });
        page.findChild<QPushButton *>("browseButton")->click();
        page.findChild<QPushButton *>("okButton")->click();
    }
    QTRY_COMPARE_WITH_TIMEOUT(published.size(), 4, kPublishTimeoutMs);
    // Argument 0 of the signal is the info-hash and argument 2 the movie path; the map turns them
    // round for lookup by path.
    for (const QList<QVariant> &arguments : published)
        hashes.insert(arguments.at(2).toString(), arguments.at(0).toString());

    managerPage->show();
    managerPage->showDir(movies);
    view()->expandAll();
}

void FileManagerDialogLinksTest::cleanupTestCase()
{
    // Taken down in the reverse order of construction: the page was built on a reference to the
    // publisher, and the publisher on one to the engine.
    managerPage.reset();
    publisher.reset();
    vexo::test::engine().shutdown();
    vexo::test::resetEngine();
}

void FileManagerDialogLinksTest::pageLayout()
{
    auto *button = managerPage->findChild<QPushButton *>("exportLinksButton");
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("Export Links"));
    auto *pageLayout = qobject_cast<QVBoxLayout *>(managerPage->layout());
    QVERIFY(pageLayout);
    // The top bar with the button comes first, the splitter after it.
    QVERIFY(pageLayout->itemAt(0)->layout());
    QVERIFY(pageLayout->itemAt(0)->layout()->indexOf(button) >= 0);
    QVERIFY(qobject_cast<QSplitter *>(pageLayout->itemAt(1)->widget()));

    auto *share = managerPage->findChild<QWidget *>("fileShareWidget");
    QVERIFY(share);
    QCOMPARE(share->parentWidget(), view()->parentWidget());
    QVERIFY(share->geometry().top() >= view()->geometry().bottom());

    // The hash is in the model for the links, but takes no room on the screen, whichever
    // directory is shown.
    QCOMPARE(view()->model()->columnCount(), 5);
    QCOMPARE(view()->columnWidth(FileTreeModel::HashColumn), 0);
    const int timeWidth = view()->columnWidth(FileTreeModel::PublicTimeColumn);
    managerPage->showDir(series);
    QCOMPARE(view()->columnWidth(FileTreeModel::HashColumn), 0);
    // The fitted widths stay when the shown directory changes.
    QCOMPARE(view()->columnWidth(FileTreeModel::PublicTimeColumn), timeWidth);
    QVERIFY(timeWidth > 0);
    // The tests that follow look up rows of Movies, and the nested ones need their directories
    // expanded again.
    managerPage->showDir(movies);
    view()->expandAll();
}

void FileManagerDialogLinksTest::clickedFileShowsItsLinks()
{
    auto *httpEdit = managerPage->findChild<QLineEdit *>("p2pLineEdit");
    auto *vexoEdit = managerPage->findChild<QLineEdit *>("magnetLineEdit");
    const QString film = movies + "/Film.avi";
    const QString hash = hashes.value(film);
    QCOMPARE(hash.size(), 40);

    // The mouse event is sent to the viewport, whose coordinates visualRect() uses; scrolling
    // comes first because a row outside the visible part could not be hit.
    const auto click = [this](const QString &path) {
        const QModelIndex row = rowOf(path);
        QVERIFY(row.isValid());
        view()->scrollTo(row);
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, view()->visualRect(row).center());
    };
    click(film);
    // The file name alone, without the directory prefix exported links carry.
    QCOMPARE(httpEdit->text(), "http://127.0.0.1:3200/" + hash + "/Film.avi");
    QCOMPARE(vexoEdit->text(), "vexo://" + hash + "|Film.avi");

    // A directory row has no links: the display keeps the last ones.
    click(movies + "/Drama");
    QCOMPARE(httpEdit->text(), "http://127.0.0.1:3200/" + hash + "/Film.avi");

    const QString drama = movies + "/Drama/Ein Film ä.avi";
    click(drama);
    // In the link the space becomes %20 and ä becomes %C3%A4, one escape for each of its two UTF-8
    // bytes.
    QCOMPARE(vexoEdit->text(), vexo(drama, "Ein%20Film%20%C3%A4.avi"));

    managerPage->findChild<QPushButton *>("p2pPushButton")->click();
    QCOMPARE(QApplication::clipboard()->text(),
             "http://127.0.0.1:3200/" + hashes.value(drama) + "/Ein%20Film%20%C3%A4.avi");
    managerPage->findChild<QPushButton *>("magnetPushButton")->click();
    QCOMPARE(QApplication::clipboard()->text(), vexo(drama, "Ein%20Film%20%C3%A4.avi"));
}

void FileManagerDialogLinksTest::exportMenuOffersDirectoryRowsOnly_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("byButton");
    QTest::addColumn<bool>("enabled");
    // Each entry pairs a path below Movies with the name expected in the link, and the test splits
    // them at the bar. The exported name is the directory name, an underscore and the encoded file
    // name: Drama2/x y.mkv becomes Drama2_x%20y.mkv.
    QTest::addColumn<QStringList>("exportedNames");
    QTest::newRow("no current row") << QString() << true << false << QStringList();
    QTest::newRow("file row") << "Film.avi" << false << false << QStringList();
    // The filter is a plain prefix: Drama also takes Drama2 along.
    QTest::newRow("subdirectory row, by button")
        << "Drama" << true << true
        << QStringList{"Drama/Ein Film ä.avi|Drama_Ein%20Film%20%C3%A4.avi",
                       "Drama2/x y.mkv|Drama2_x%20y.mkv"};
    QTest::newRow("subdirectory row, by context menu")
        << "Drama2" << false << true << QStringList{"Drama2/x y.mkv|Drama2_x%20y.mkv"};
}

void FileManagerDialogLinksTest::exportMenuOffersDirectoryRowsOnly()
{
    QFETCH(QString, current);
    QFETCH(bool, byButton);
    QFETCH(bool, enabled);
    QFETCH(QStringList, exportedNames);
    const QString currentPath = current.isEmpty() ? QString() : movies + "/" + current;
    makeCurrent(currentPath.isEmpty() ? QModelIndex() : rowOf(currentPath));

    const MenuSeen menu = recordMenu([&] {
        if (byButton) {
            managerPage->findChild<QPushButton *>("exportLinksButton")->click();
        } else {
            // The event carries a fixed point, yet the menu is expected to act on the current row:
            // the data checked below comes from the row made current above, not from whatever lies
            // at (5, 5).
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5));
            QApplication::sendEvent(view()->viewport(), &event);
        }
    });
    QCOMPARE(menu.texts, QStringList({"Export Http Link", "Export Magnet", "Export VEXO Link"}));
    QCOMPARE(menu.enabled, QList<bool>({enabled, enabled, enabled}));
    const QString data = enabled ? currentPath : QString();
    QCOMPARE(menu.data, QStringList({data, data, data}));

    QFile::remove(desktopFile());
    // Triggering a disabled action emits nothing, so without a current directory no links file may
    // appear. The file was removed just before, since one left by an earlier row would spoil that
    // check.
    menu.actions.at(2)->trigger();
    if (!enabled) {
        QVERIFY(!QFile::exists(desktopFile()));
        return;
    }
    QStringList expected;
    for (const QString &entry : exportedNames) {
        const QStringList parts = entry.split('|');
        expected << vexo(movies + "/" + parts.at(0), parts.at(1));
    }
    QCOMPARE(exported(), lines(expected));

    // The other two forms of the same directories.
    menu.actions.at(1)->trigger();
    QVERIFY(exported().startsWith("magnet:?xt=urn:btih:"));
    QCOMPARE(exported().count("\r\n"), exportedNames.size());
    menu.actions.at(0)->trigger();
    QVERIFY(exported().startsWith("http://127.0.0.1:3200/"));
    QCOMPARE(exported().count("\r\n"), exportedNames.size());
}

void FileManagerDialogLinksTest::exportsAnswerWithThePathWritten_data()
{
    // "settings": the export page's form and time range; otherwise the form named.
    QTest::addColumn<QString>("form");
    // A named form uses dir, where an empty one stands for every directory, while "settings" takes
    // its form from settingsForm and its time window from range.
    QTest::addColumn<QString>("dir");
    QTest::addColumn<int>("settingsForm");
    QTest::addColumn<QStringList>("range");
    QTest::addColumn<int>("lineCount");
    // With an empty value the prefix check holds for any content, so rows that expect no lines
    // rest on lineCount.
    QTest::addColumn<QByteArray>("firstLine");
    const QDateTime now = QDateTime::currentDateTime();
    // The files were published during initTestCase, so an hour either way takes them in, while the
    // one-minute window of yesterday ended long before and holds none of them.
    const QStringList around{now.addSecs(-3600).toString(Qt::TextDate),
                             now.addSecs(3600).toString(Qt::TextDate)};
    const QStringList yesterday{now.addDays(-1).addSecs(-60).toString(Qt::TextDate),
                                now.addDays(-1).toString(Qt::TextDate)};
    // Every directory in ascending key order: Movies before Series, although Series was
    // published first.
    QTest::newRow("http, all") << "http" << QString() << 0 << QStringList() << 4
                               << QByteArray("http://127.0.0.1:3200/");
    QTest::newRow("magnet, one directory in another spelling")
        << "magnet" << fixtureDir.filePath("Movies/../Series/") << 0 << QStringList() << 1
        << QByteArray("magnet:?xt=urn:btih:");
    // Where letter case counts, another case is another directory, here none.
    QTest::newRow("magnet, other letter case")
        << "magnet" << fixtureDir.filePath("SERIES") << 0 << QStringList() << 0 << QByteArray();
    QTest::newRow("vexo, unknown directory")
        << "vexo" << fixtureDir.filePath("Unknown") << 0 << QStringList() << 0 << QByteArray();
    QTest::newRow("by settings, vexo, today")
        << "settings" << QString() << 2 << around << 4 << QByteArray("vexo://");
    QTest::newRow("by settings, magnet, yesterday")
        << "settings" << QString() << 1 << yesterday << 0 << QByteArray();
    QTest::newRow("by settings, no range")
        << "settings" << QString() << 0 << QStringList() << 4 << QByteArray("http://");
}

void FileManagerDialogLinksTest::exportsAnswerWithThePathWritten()
{
    QFETCH(QString, form);
    QFETCH(QString, dir);
    QFETCH(int, settingsForm);
    QFETCH(QStringList, range);
    QFETCH(int, lineCount);
    QFETCH(QByteArray, firstLine);
    ApplicationSettings *settings = &vexo::test::settings();
    // Written for every row, named forms included, so that no form or range is left over from the
    // row before.
    settings->setExportLinksType(settingsForm);
    settings->setUseTimeRange(!range.isEmpty());
    settings->setTimeRange(range);

    // Something to replace: every export rewrites the file from scratch.
    QFile old(desktopFile());
    QVERIFY(old.open(QIODevice::WriteOnly));
    // The old line ends in CRLF, so if it survived, a row expecting no links would count one.
    old.write("old content\r\n");
    old.close();

    QSignalSpy announced(publisher.get(), &Publisher::linksFileWritten);
    const QString written = form == QLatin1String("settings")
                                ? publisher->exportLinksBySettings()
                                : publisher->exportLinks(*linkFormNamed(form), dir);
    // The export says where it wrote, and so does its signal.
    QCOMPARE(written, desktopFile());
    QCOMPARE(announced.size(), 1);
    QCOMPARE(announced.first().first().toString(), written);

    const QByteArray content = exported();
    QCOMPARE(content.count("\r\n"), lineCount);
    QVERIFY(content.startsWith(firstLine));
    if (lineCount == 4) {
        // Movies (key order) before Series.
        const QList<QByteArray> lines = content.split('\n');
        // Splitting four lines that end in a newline gives five parts, the last one empty, so 0
        // and 3 are the first and the last link.
        QVERIFY(lines.at(0).contains("Movies_Film.avi"));
        QVERIFY(lines.at(3).contains("Series_Pilot.mkv"));
    }
}

// An export that cannot write the links file says so by answering no path.
void FileManagerDialogLinksTest::exportThatCannotWrite()
{
    // A directory where the file should be: nothing can replace it.
    const QString target = desktopFile();
    QFile::remove(target);
    // The directory inside keeps the target from being empty, so a plain removal of the target
    // fails; it also shows afterwards whether the export deleted anything.
    QVERIFY(QDir().mkpath(target + "/kept"));
    QSignalSpy announced(publisher.get(), &Publisher::linksFileWritten);
    // Qt Test also fails the function if the expected warning does not come, so this checks the
    // message as well.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Can't open:"));
    const QString written = publisher->exportLinks(LinkForm::Http, QString());
    // The state is taken and the path cleared before the comparisons: a failing QCOMPARE returns
    // at once and would leave the directory in the way of later exports.
    const bool kept = QDir(target + "/kept").exists();
    QVERIFY(QDir(target).removeRecursively());
    QCOMPARE(written, QString());
    QCOMPARE(announced.size(), 0);
    QVERIFY(kept);
}

// What the operator copies for a file whose name carries link syntax or control characters:
// one line of printable ASCII that names only that file, the link --list and the dashboard
// give for it.
void FileManagerDialogLinksTest::copiedLinksOfHostileNames()
{
    // In turn: query separators next to escapes already in the name, fragment and query marks, a
    // line break followed by something like a second link, control characters up to DEL, and
    // non-ASCII letters before a bare percent sign.
    const QStringList names{
        QStringLiteral("x&tr=http%3A%2F%2Fevil.example%2Fannounce%3F.mkv"),
        QStringLiteral("frag#ment ?query=1.mkv"),
        QStringLiteral("line\nvexo:%1|forged.mkv").arg(QString(40, 'A')),
        QStringLiteral("cr\rtab\tesc\x1b[2J\x7f.mkv"),
        QString::fromUtf8("Fil\u00e9 \u4e2d\u6587 100%.mkv"),
    };
    const QString hostile = fixtureDir.filePath("Hostile");
    // Sizes run from 20000 to 20004 bytes, so the files differ in content and get hashes of their
    // own.
    for (int i = 0; i < names.size(); ++i)
        QVERIFY(writeRandomFile(hostile + "/" + names.at(i), 20000 + i, 10 + i));
    QSignalSpy published(publisher.get(), &Publisher::torrentPubliced);
    publisher->publicDir(hostile);
    QTRY_COMPARE_WITH_TIMEOUT(published.size(), int(names.size()), kPublishTimeoutMs);
    managerPage->showDir(hostile);

    auto *httpEdit = managerPage->findChild<QLineEdit *>("p2pLineEdit");
    const QString hostAndPort = publisher->linkHostAndPort();
    for (const QList<QVariant> &arguments : std::as_const(published)) {
        const QString movie = arguments.at(2).toString();
        const QString hash = arguments.at(0).toString();
        const QString name = QFileInfo(movie).fileName();
        const QModelIndex row = rowOf(movie);
        QVERIFY(row.isValid());
        view()->scrollTo(row);
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, view()->visualRect(row).center());
        QCOMPARE(httpEdit->text(), httpLink("http://" + hostAndPort, hash, name));

        for (const char *button : {"p2pPushButton", "magnetPushButton"}) {
            managerPage->findChild<QPushButton *>(button)->click();
            const QString copied = QApplication::clipboard()->text();
            // The open range leaves out the space at one end and DEL at the other, so a copied
            // link cannot break over lines or stop at a blank.
            for (const QChar c : copied)
                QVERIFY2(c.unicode() > 0x20 && c.unicode() < 0x7f, qPrintable(copied));
            // Cuts out what follows the hash. An HTTP link split at slashes has the parts http:,
            // an empty one, host with port, hash and name, so the name begins at part 4; a vexo
            // link has it after the first bar, at part 1.
            const QString encodedName =
                copied.section(QLatin1Char(button[0] == 'p' ? '/' : '|'), button[0] == 'p' ? 4 : 1);
            // Decoding must give back the exact name, which catches escapes applied twice or not
            // at all: the %3A already in the first name has to travel as %253A.
            QCOMPARE(QString::fromUtf8(QByteArray::fromPercentEncoding(encodedName.toLatin1())),
                     name);
            QVERIFY(copied.contains(hash));
        }
        // The clipboard still holds the copy made by the last button of the loop, the vexo link.
        QCOMPARE(QApplication::clipboard()->text(), vexoLink(hash, name));
    }
    // The other tests know nothing of this directory.
    publisher->removeDir(hostile);
    QVERIFY(!publisher->contains(hostile));
}

VEXO_TEST_MAIN(FileManagerDialogLinksTest)
#include "FileManagerDialogLinksTest.moc"
