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
#include <QListView>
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

VEXO_TEST_MAIN(FileManagerDialogTest)
#include "FileManagerDialogTest.moc"
