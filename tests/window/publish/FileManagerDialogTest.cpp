#include "window/publish/FileManagerDialog.h"
#include "TestServices.h"

#include "models/ItemModel.h"
#include "publish/FileTreeModel.h"
#include "publish/ModelState.h"
#include "publish/Publisher.h"
#include "settings/ApplicationSettings.h"
#include "torrent/TorrentManager.h"

#include "PublishTestSupport.h"
#include "TestEnvironment.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QListView>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeView>

using namespace vexo::test;

// The page over a real publisher: which directory it shows as the workflow changes them.
class FileManagerDialogTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void pageFollowsThePublisher();
    void watchLineSaysHowTheDirectoryIsWatched_data();
    void watchLineSaysHowTheDirectoryIsWatched();
    void watchLineFollowsTheDisk();

private:
    QTemporaryDir scratch;
};

void FileManagerDialogTest::initTestCase()
{
    writePublishConfig(QStringLiteral("avi,mkv"), 64, QString(),
                       scratch.filePath(QStringLiteral("downloads")));
    QVERIFY(vexo::test::engine().start({0, 0}));
}

void FileManagerDialogTest::cleanupTestCase()
{
    vexo::test::engine().shutdown();
    vexo::test::resetEngine();
}

void FileManagerDialogTest::pageFollowsThePublisher()
{
    QStringList dirs;
    for (const QString &name : {QStringLiteral("Shows"), QStringLiteral("Films")}) {
        const QString dir = scratch.filePath(name);
        QVERIFY(writeRandomFile(dir + "/sub/" + name + ".avi", 1000, quint32(qHash(name))));
        dirs << dir;
    }
    const QString later = scratch.filePath(QStringLiteral("Later"));
    QVERIFY(QDir().mkpath(later));
    QVERIFY(writeModelState(
        modelStatePath(vexo::test::settings()),
        {{dirs.at(0).toLower(), dirs.at(0), {dirs.at(0) + "/sub"}, {dirs.at(0) + "/sub/Shows.avi"}},
         {dirs.at(1).toLower(),
          dirs.at(1),
          {dirs.at(1) + "/sub"},
          {dirs.at(1) + "/sub/Films.avi"}}}));

    Publisher publisher(vexo::test::settings(), vexo::test::engine());
    FileManagerDialog page(publisher);
    const auto shownSource = [&page] {
        const auto *proxy = qobject_cast<const QAbstractProxyModel *>(page.fileView()->model());
        return proxy ? proxy->sourceModel() : nullptr;
    };
    QCOMPARE(page.shownModel(), page.defaultModel());
    QCOMPARE(shownSource(), page.defaultModel());
    QCOMPARE(page.directoryListView()->model(), publisher.directoryListModel());

    // After the load the first directory in key order is shown.
    QSignalSpy loaded(&publisher, &Publisher::loaded);
    QVERIFY(loaded.wait(120000));
    FileTreeModel *films = publisher.directoryModels().value(dirs.at(1).toLower());
    QVERIFY(films);
    QCOMPARE(page.shownModel(), films);
    QCOMPARE(shownSource(), films);

    // The view shows the desktop's icons for the directory's rows.
    const QModelIndex subRow = page.fileView()->model()->index(0, FileTreeModel::NameColumn);
    QVERIFY(!subRow.data(Qt::DecorationRole).value<QIcon>().isNull());

    // A rescanned directory is shown with its new model.
    publisher.updateDir(dirs.at(0));
    FileTreeModel *shows = publisher.directoryModels().value(dirs.at(0).toLower());
    QCOMPARE(page.shownModel(), shows);
    QCOMPARE(shownSource(), shows);

    // A removal leaves no directory shown, in whatever spelling of its path it was asked
    // for.
    page.showDir(dirs.at(1));
    QCOMPARE(page.shownModel(), films);
    publisher.removeDir(dirs.at(1) + "//");
    QCOMPARE(page.shownModel(), page.defaultModel());
    QCOMPARE(shownSource(), page.defaultModel());
    page.showDir(dirs.at(0));
    QCOMPARE(page.shownModel(), shows);
    QCOMPARE(shownSource(), shows);

    // A new publication is listed, and the navigation chooses what to show.
    publisher.publicDir(later);
    QCOMPARE(page.shownModel(), page.defaultModel());
    page.showDir(later + "/../" + QFileInfo(later).fileName());
    QCOMPARE(page.shownModel(), publisher.directoryModel(later));
}

void FileManagerDialogTest::watchLineSaysHowTheDirectoryIsWatched_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("line");
    QTest::newRow("watched") << "watch"
                             << "Watching the disk · no changes waiting · last compared ";
    QTest::newRow("polled") << "poll"
                            << "Polling the disk every 60 s · no changes waiting · last compared ";
    QTest::newRow("off") << "off"
                         << "Not watched: a rescan brings it in step with the disk";
}

void FileManagerDialogTest::watchLineSaysHowTheDirectoryIsWatched()
{
    QFETCH(QString, setting);
    QFETCH(QString, line);
    const QString dir = scratch.filePath(QStringLiteral("watched/") + QTest::currentDataTag());
    QVERIFY(writeRandomFile(dir + "/a.avi", 1000, 7));
    QFile::remove(modelStatePath(vexo::test::settings()));
    writeConfigValue(QStringLiteral("watchDirectories"), setting != "off");
    if (setting == "poll")
        qputenv("VEXO_WATCH_POLL", QFile::encodeName(dir));
    const auto restore = qScopeGuard([] {
        qunsetenv("VEXO_WATCH_POLL");
        writeConfigValue(QStringLiteral("watchDirectories"), true);
    });

    Publisher publisher(vexo::test::settings(), vexo::test::engine());
    FileManagerDialog page(publisher);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTRY_VERIFY_WITH_TIMEOUT(publisher.isLoaded(), 60000);
    // Nothing shown, nothing to say.
    QVERIFY(page.watchLine()->isHidden());
    const QDateTime before = QDateTime::currentDateTime();
    publisher.publicDir(dir);
    page.showDir(dir);
    QVERIFY(page.watchLine()->isVisible());
    QVERIFY2(page.watchLine()->text().startsWith(line), qPrintable(page.watchLine()->text()));
    if (setting != "off") {
        const QString time = page.watchLine()->text().mid(line.size());
        QVERIFY2(time == page.locale().toString(before, QLocale::ShortFormat) ||
                     time ==
                         page.locale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat),
                 qPrintable(time));
    }
}

void FileManagerDialogTest::watchLineFollowsTheDisk()
{
    const QString parent = scratch.filePath(QStringLiteral("following"));
    const QString dir = parent + QStringLiteral("/Movies");
    const QString away = parent + QStringLiteral("/Movies away");
    QVERIFY(writeRandomFile(dir + "/a.avi", 1000, 8));
    QFile::remove(modelStatePath(vexo::test::settings()));
    Publisher publisher(vexo::test::settings(), vexo::test::engine());
    FileManagerDialog page(publisher);
    QTRY_VERIFY_WITH_TIMEOUT(publisher.isLoaded(), 60000);
    QSignalSpy published(&publisher, &Publisher::torrentPubliced);
    publisher.publicDir(dir);
    page.showDir(dir);
    QTRY_COMPARE_WITH_TIMEOUT(published.size(), 1, 60000);
    const auto line = [&page] { return page.watchLine()->text(); };
    QVERIFY2(line().startsWith("Watching the disk · no changes waiting"), qPrintable(line()));

    // A file being written is a change waiting until its writer is done with it.
    QFile file(dir + "/b.avi");
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(QByteArray(4000, 'b')), qint64(4000));
    QVERIFY(file.flush());
    QTRY_VERIFY2_WITH_TIMEOUT(line().contains(" · 1 change waiting · "), qPrintable(line()), 30000);
    file.close();
    QTRY_COMPARE_WITH_TIMEOUT(published.size(), 2, 60000);
    QTRY_VERIFY2_WITH_TIMEOUT(line().contains(" · no changes waiting · "), qPrintable(line()),
                              30000);

    // Gone from the disk and back.
    QVERIFY(QDir().rename(dir, away));
    QTRY_VERIFY2_WITH_TIMEOUT(line().startsWith("Unavailable: not on the disk"), qPrintable(line()),
                              30000);
    QVERIFY(QDir().rename(away, dir));
    QTRY_VERIFY2_WITH_TIMEOUT(line().startsWith("Watching the disk · no changes waiting · "),
                              qPrintable(line()), 30000);
}

VEXO_TEST_MAIN(FileManagerDialogTest)
#include "FileManagerDialogTest.moc"
