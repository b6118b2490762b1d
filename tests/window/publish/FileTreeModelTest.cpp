/*
 * Checks a tree model that holds the subdirectories and movie files of a root directory as rows,
 * together with the publication state of each movie. initTestCase writes the real files once; the
 * tests then build models of their own and fill them in the order root path, directories with
 * parents before children, files. After that, rows are looked up by full path and changed through
 * the publication setters, and cells and counters are read back.
 */
#include "publish/FileTreeModel.h"

#include "window/publish/FileIconProxyModel.h"

#include "TestEnvironment.h"

#include <QApplication>
#include <QDateTime>
#include <QIcon>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace vexo::test;

class FileTreeModelTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void treeFollowsParents();
    void fileRows();
    void lookups_data();
    void lookups();
    void publicationSetters();
    void decoration();
    void rootPathForms_data();
    void rootPathForms();

private:
    // root, root/A, root/A/B, root/C; files in root, A, B and a namesake in C.
    FileTreeModel *makeModel(QObject *parent);

    QTemporaryDir scratch;
    QString moviesRoot;
};

void FileTreeModelTest::initTestCase()
{
    moviesRoot = scratch.filePath(QStringLiteral("Movies"));
    QVERIFY(writeRandomFile(moviesRoot + "/top.avi", 1500));
    // Exactly 2048 bytes, which fileRows expects to be shown as 2 KB. The name a.avi comes again
    // under C, so that a lookup by name finds two movies.
    QVERIFY(writeRandomFile(moviesRoot + "/A/a.avi", 2048));
    QVERIFY(writeRandomFile(moviesRoot + "/A/B/b.avi", 10));
    QVERIFY(writeRandomFile(moviesRoot + "/C/a.avi", 20));
}

FileTreeModel *FileTreeModelTest::makeModel(QObject *parent)
{
    // The model belongs to parent, for which the tests pass a local QObject, so it is deleted at
    // the end of the test; with a null parent the caller would have to delete it.
    auto *model = new FileTreeModel(FileTreeModel::headerTexts(), parent);
    model->setRootPath(moviesRoot);
    // A directory needs its parent to be listed before it, so A stands before A/B; the files
    // follow once their directories have rows.
    model->setDirectories({moviesRoot + "/A", moviesRoot + "/A/B", moviesRoot + "/C"});
    model->setMovieFiles({moviesRoot + "/top.avi", moviesRoot + "/A/a.avi",
                          moviesRoot + "/A/B/b.avi", moviesRoot + "/C/a.avi"});
    return model;
}

void FileTreeModelTest::treeFollowsParents()
{
    FileTreeModel model(FileTreeModel::headerTexts());
    model.setRootPath(moviesRoot);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // X/Y comes before its parent X and is left out; Z/file too, Z never being listed.
    model.setDirectories(
        {moviesRoot + "/A", moviesRoot + "/X/Y", moviesRoot + "/X", moviesRoot + "/A/B"});
    model.setMovieFiles(
        {moviesRoot + "/A/B/b.avi", moviesRoot + "/Z/z.avi", moviesRoot + "/top.avi"});

    // Paths without a listed parent are missing from the lists as well as from the tree: three of
    // four directories and two of three files remain, which makes the five insertions counted
    // below.
    QCOMPARE(model.directories(),
             QStringList({moviesRoot + "/A", moviesRoot + "/X", moviesRoot + "/A/B"}));
    QCOMPARE(model.movieFiles(), QStringList({moviesRoot + "/A/B/b.avi", moviesRoot + "/top.avi"}));
    QCOMPARE(model.columnCount(), 5);
    QCOMPARE(model.rowCount(), 3); // A, X, top.avi
    QCOMPARE(inserted.size(), 5);  // views are told about every row
    const QModelIndex a = model.indexOfDirectory(moviesRoot + "/A");
    QCOMPARE(a.data().toString(), QStringLiteral("A"));
    const QModelIndex b = model.indexOfDirectory(moviesRoot + "/A/B");
    QCOMPARE(b.parent(), a);
    QCOMPARE(model.rowCount(b), 1);
    QCOMPARE(model.index(0, 0, b).data().toString(), QStringLiteral("b.avi"));
}

void FileTreeModelTest::fileRows()
{
    QObject owner;
    FileTreeModel *model = makeModel(&owner);
    QCOMPARE(model->publicedCount(), 0);
    const QModelIndex row = model->indexOfFile(moviesRoot + "/A/a.avi");
    QVERIFY(row.isValid());
    QCOMPARE(row.data().toString(), QStringLiteral("a.avi"));
    QCOMPARE(row.siblingAtColumn(FileTreeModel::SizeColumn).data().toString(),
             QStringLiteral("2 KB"));
    QCOMPARE(row.siblingAtColumn(FileTreeModel::StateColumn).data().toString(),
             QStringLiteral("Public..."));
    QCOMPARE(row.siblingAtColumn(FileTreeModel::PublicTimeColumn).data().toString(), QString());
    QCOMPARE(row.siblingAtColumn(FileTreeModel::HashColumn).data().toString(), QString());
    // A time stored as a file reported it (UTC) is shown in local time, the same instant.
    const QModelIndex time = row.siblingAtColumn(FileTreeModel::PublicTimeColumn);
    const QDateTime utc(QDate(2021, 6, 1), QTime(12, 30), Qt::UTC);
    model->setPublished(row, hexToHash(QString(40, QLatin1Char('A'))), utc);
    QCOMPARE(time.data().toDateTime().timeSpec(), Qt::LocalTime);
    // QDateTime compares instants, so the local value equals the UTC one; the edit role hands out
    // the time as it was stored.
    QCOMPARE(time.data().toDateTime(), utc);
    QCOMPARE(time.data(Qt::EditRole).toDateTime().timeSpec(), Qt::UTC);
    // Directories have a name only.
    const QModelIndex dir = model->indexOfDirectory(moviesRoot + "/A");
    QCOMPARE(dir.siblingAtColumn(FileTreeModel::StateColumn).data(), QVariant());
    QCOMPARE(model->headerData(4, Qt::Horizontal).toString(), QStringLiteral("Hash Number"));
    // Only the file name is compared: asked for C/a.avi, the model also returns A/a.avi.
    QCOMPARE(model->moviesNamedLike(moviesRoot + "/C/a.avi"),
             QStringList({moviesRoot + "/A/a.avi", moviesRoot + "/C/a.avi"}));
}

void FileTreeModelTest::lookups_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("isFile");
    QTest::addColumn<bool>("isDirectory");
    QTest::newRow("file at root") << "/top.avi" << true << false;
    QTest::newRow("nested file") << "/A/B/b.avi" << true << false;
    // indexOfFile() finds the row of a directory too, while indexOfDirectory() turns movie files
    // down; a valid index from the first therefore does not prove that the row is a movie.
    QTest::newRow("directory row") << "/A/B" << true << true;
    QTest::newRow("unknown directory") << "/Z/b.avi" << false << false;
    QTest::newRow("case differs") << "/a/a.avi" << false << false;
    QTest::newRow("unknown file") << "/A/none.avi" << false << false;
    // The empty suffix makes the lookup path the root itself, which the model keeps as its root
    // path and not as a row.
    QTest::newRow("root is no row") << "" << false << false;
}

void FileTreeModelTest::lookups()
{
    QFETCH(QString, path);
    QFETCH(bool, isFile);
    QFETCH(bool, isDirectory);
    QObject owner;
    FileTreeModel *model = makeModel(&owner);
    const QModelIndex file = model->indexOfFile(moviesRoot + path);
    QCOMPARE(file.isValid(), isFile);
    if (isFile)
        QCOMPARE(file.column(), 0);
    QCOMPARE(model->indexOfDirectory(moviesRoot + path).isValid(), isDirectory);
}

// A movie's publication is typed data of its row: the State and Hash Number cells are drawn
// from it, and the counts follow the rows, however often a row is set.
void FileTreeModelTest::publicationSetters()
{
    QObject owner;
    FileTreeModel *model = makeModel(&owner);
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    const QModelIndex row = model->indexOfFile(moviesRoot + "/top.avi");
    const QModelIndex state = row.siblingAtColumn(FileTreeModel::StateColumn);
    const QModelIndex hashCell = row.siblingAtColumn(FileTreeModel::HashColumn);
    const big_number hash = hexToHash(QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567"));
    const QDateTime time(QDate(2021, 6, 1), QTime(12, 30), Qt::UTC);
    QCOMPARE(model->publicationOf(row).state, PublicationState::Listed);

    model->setHashing(row, 40);
    QCOMPARE(state.data().toString(), QStringLiteral("Public... 40%"));
    // The publication belongs to the row, so an index in the hash column leads to the same data as
    // one in the name column.
    QCOMPARE(model->publicationOf(hashCell).state, PublicationState::Hashing);
    // One signal covers the range from the State cell to the Hash Number cell, so a view redraws
    // the cells drawn from the publication together.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex(), state);
    QCOMPARE(changed.first().at(1).toModelIndex(), hashCell);

    model->setFailed(row);
    QCOMPARE(state.data().toString(), QStringLiteral("Public failed!"));
    QCOMPARE(model->failedCount(), 1);
    QCOMPARE(model->publicedCount(), 0);

    // Set twice to show that the counters follow the state and not the number of calls: the file
    // moves from failed to published once, leaving one published and none failed.
    model->setPublished(row, hash, time);
    model->setPublished(row, hash, time);
    QCOMPARE(state.data(Qt::EditRole).toString(), QStringLiteral("Publiced"));
    QCOMPARE(hashCell.data().toString(), hashToHex(hash));
    QCOMPARE(row.siblingAtColumn(FileTreeModel::PublicTimeColumn).data(Qt::EditRole).toDateTime(),
             time);
    QCOMPARE(model->publicedCount(), 1);
    QCOMPARE(model->failedCount(), 0);

    // A creation failing afterwards leaves the hash, and the file counted as published.
    model->setFailed(row);
    QCOMPARE(model->publicationOf(row).hash, hash);
    QCOMPARE(model->publicedCount(), 1);
    QCOMPARE(model->failedCount(), 0);

    // Directory rows have no publication; the cells change only through the setters.
    const QModelIndex dir = model->indexOfDirectory(moviesRoot + "/A");
    // The call on a directory row has no effect: its State cell stays without data and the count
    // stays at the one movie.
    model->setPublished(dir, hash, time);
    QCOMPARE(dir.siblingAtColumn(FileTreeModel::StateColumn).data(), QVariant());
    QCOMPARE(model->publicedCount(), 1);
    // setData() refuses both cells, which keeps the text shown from drifting away from the
    // publication it is drawn from.
    QVERIFY(!model->setData(state, QStringLiteral("x")));
    QVERIFY(!model->setData(hashCell, QStringLiteral("AB")));
    QCOMPARE(model->publicationOf(row).hash, hash);
    // An invalid index must not reach the headers.
    QVERIFY(!model->setData(QModelIndex(), QStringLiteral("x")));
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
    QCOMPARE(model->data(QModelIndex(), Qt::DisplayRole), QVariant());
}

void FileTreeModelTest::decoration()
{
    QObject owner;
    FileTreeModel *model = makeModel(&owner);
    // The pages show the model's icons through the proxy.
    FileIconProxyModel icons;
    icons.setSourceModel(model);
    // An index is valid only for the model that made it, so the row found in the source is mapped
    // before the proxy is asked for its icon.
    const QModelIndex file = icons.mapFromSource(model->indexOfFile(moviesRoot + "/top.avi"));
    QVERIFY(file.data(Qt::DecorationRole).canConvert<QIcon>());
    QCOMPARE(file.siblingAtColumn(1).data(Qt::DecorationRole), QVariant());
    QCOMPARE(file.data(Qt::ToolTipRole), QVariant());
    QCOMPARE(file.data(Qt::EditRole),
             model->indexOfFile(moviesRoot + "/top.avi").data(Qt::EditRole));

    // A row without a stored path has no icon.
    QVERIFY(model->insertRows(0, 1));
    // The new row is at 0 and pushes the others down; it came without setDirectories() or
    // setMovieFiles(), so no path is stored with it.
    QCOMPARE(icons.index(0, 0).data(Qt::DecorationRole), QVariant());
}

void FileTreeModelTest::rootPathForms_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("plain") << "";
    QTest::newRow("trailing separator") << "/";
}

void FileTreeModelTest::rootPathForms()
{
    QFETCH(QString, suffix);
    FileTreeModel model(FileTreeModel::headerTexts());
    model.setRootPath(moviesRoot + suffix);
    // The trailing separator is cut off, so both spellings store the same root. If it stayed, the
    // parent path of top.avi, which has no separator at its end, could fail to match the root and
    // the file would get no row.
    QCOMPARE(model.rootPath(), moviesRoot);
    model.setDirectories({moviesRoot + "/A"});
    model.setMovieFiles({moviesRoot + "/top.avi"});
    QCOMPARE(model.rowCount(), 2);
}

VEXO_TEST_MAIN(FileTreeModelTest)
#include "FileTreeModelTest.moc"
