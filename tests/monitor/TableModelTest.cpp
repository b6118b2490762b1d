#include "monitor/TableModel.h"
#include "common/Qt4Hash.h"
#include "models/Formatters.h"

#include "TestEnvironment.h"

#include <QApplication>
#include <QHash>
#include <QSignalSpy>

namespace {

// A hash whose 20 bytes are all `tag`; rows of a test are named by their tag letters.
big_number hashOf(char tag)
{
    big_number hash;
    std::fill(hash.begin(), hash.end(), static_cast<unsigned char>(tag));
    return hash;
}

QList<big_number> hashesOf(const QString &tags)
{
    QList<big_number> out;
    for (QChar tag : tags)
        out << hashOf(tag.toLatin1());
    return out;
}

QString tagsOf(const QList<big_number> &hashes)
{
    QString out;
    for (const big_number &hash : hashes)
        out += hash.isZero() ? QChar('0') : QChar(char(hash[0]));
    return out;
}

// An item with values of its own, so that a row can be recognised after it moved.
TransferItem itemFor(char tag)
{
    TransferItem item;
    item.hash = hashOf(tag);
    item.name = QString("/movies/%1.mkv").arg(tag);
    item.totalWanted = 4096;
    item.totalWantedDone = 1024;
    item.seeds = tag;
    item.state = TorrentState::Seeding;
    return item;
}

QList<QPair<int, int>> ranges(const QSignalSpy &spy)
{
    QList<QPair<int, int>> out;
    for (const QList<QVariant> &args : spy)
        out << qMakePair(args.at(1).toInt(), args.at(2).toInt());
    return out;
}

using Ranges = QList<QPair<int, int>>;

} // namespace

Q_DECLARE_METATYPE(TransferItem)

class TableModelTest : public QObject
{
    Q_OBJECT
private slots:
    void headers();
    void setHashes_data();
    void setHashes();
    void hashesSharingTheOldRowHashStayApart();
    void data_data();
    void data();
    void stateText_data();
    void stateText();
    void onlyDisplayRole();
    void setDataStoresNothing_data();
    void setDataStoresNothing();
    void updateRow();
    void updateRows_data();
    void updateRows();
    void appendedRowsAreFoundByTheirHash();
    void rowOutsideIsEmpty();
    void rowOperationsOutsideAreRejected();
};

void TableModelTest::headers()
{
    TableModel model;
    const QStringList expected{"Name",  "Size",  "Progress",   "Status",
                               "Seeds", "Peers", "Down Speed", "Up Speed"};
    QCOMPARE(model.columnCount(), expected.size());
    for (int c = 0; c < expected.size(); ++c)
        QCOMPARE(model.headerData(c, Qt::Horizontal).toString(), expected.at(c));
    QVERIFY(!model.headerData(8, Qt::Horizontal).isValid());
    QVERIFY(!model.headerData(-1, Qt::Horizontal).isValid());
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

void TableModelTest::setHashes_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("hashes");
    QTest::addColumn<QString>("after");
    QTest::addColumn<Ranges>("removed");
    QTest::addColumn<Ranges>("inserted");

    QTest::newRow("empty to empty") << ""
                                    << ""
                                    << "" << Ranges{} << Ranges{};
    QTest::newRow("first fill") << ""
                                << "ABC"
                                << "ABC" << Ranges{} << Ranges{{0, 2}};
    QTest::newRow("unchanged") << "ABC"
                               << "ABC"
                               << "ABC" << Ranges{} << Ranges{};
    QTest::newRow("order of the list ignored") << "ABC"
                                               << "CBA"
                                               << "ABC" << Ranges{} << Ranges{};
    QTest::newRow("new appended") << "AB"
                                  << "CAB"
                                  << "ABC" << Ranges{} << Ranges{{2, 2}};
    QTest::newRow("one leaves") << "ABC"
                                << "AC"
                                << "AC" << Ranges{{1, 1}} << Ranges{};
    QTest::newRow("runs leave from the end") << "ABCDEFG"
                                             << "ADG"
                                             << "ADG" << Ranges{{4, 5}, {1, 2}} << Ranges{};
    QTest::newRow("leave and arrive") << "ABCD"
                                      << "EBDF"
                                      << "BDEF" << Ranges{{2, 2}, {0, 0}} << Ranges{{2, 3}};
    QTest::newRow("all replaced") << "AB"
                                  << "CD"
                                  << "CD" << Ranges{{0, 1}} << Ranges{{0, 1}};
    QTest::newRow("all gone") << "ABC"
                              << ""
                              << "" << Ranges{{0, 2}} << Ranges{};
    QTest::newRow("duplicate row dropped") << "AAB"
                                           << "AB"
                                           << "AB" << Ranges{{1, 1}} << Ranges{};
    QTest::newRow("duplicate hash kept twice") << "A"
                                               << "AA"
                                               << "AA" << Ranges{} << Ranges{{1, 1}};
}

void TableModelTest::setHashes()
{
    QFETCH(QString, before);
    QFETCH(QString, hashes);
    QFETCH(QString, after);
    QFETCH(Ranges, removed);
    QFETCH(Ranges, inserted);

    TableModel model;
    model.setHashes(hashesOf(before));
    for (QChar tag : before)
        model.updateRow(itemFor(tag.toLatin1()));

    QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy insertions(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.setHashes(hashesOf(hashes));

    QCOMPARE(tagsOf(model.hashes()), after);
    QCOMPARE(ranges(removals), removed);
    QCOMPARE(ranges(insertions), inserted);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(resets.count(), 0);

    // Survivors keep their values; arrivals are empty rows holding just their hash.
    for (int r = 0; r < model.rowCount(); ++r) {
        const TransferItem row = model.row(r);
        const char tag = char(row.hash[0]);
        const bool arrived = !inserted.isEmpty() && r >= inserted.first().first;
        if (arrived) {
            TransferItem empty;
            empty.hash = hashOf(tag);
            QVERIFY2(row == empty, qPrintable(QString("row %1").arg(r)));
            QVERIFY(row.name.isNull());
        } else {
            QVERIFY2(row == itemFor(tag), qPrintable(QString("row %1").arg(r)));
        }
    }
}

void TableModelTest::hashesSharingTheOldRowHashStayApart()
{
    // Rows used to be told apart by a 28-bit hash of the info-hash; among thousands of
    // published movies two of them share it sooner or later. Find such a pair.
    QHash<uint, big_number> seen;
    big_number first, second;
    for (quint32 n = 1;; ++n) {
        big_number candidate;
        for (int i = 0; i < 5; ++i)
            std::memcpy(candidate.data() + 4 * i, &n, 4);
        candidate[0] = static_cast<unsigned char>(n * 7919);
        const uint code = qt4Hash(reinterpret_cast<const char *>(candidate.data()), 20);
        if (seen.contains(code)) {
            first = seen.value(code);
            second = candidate;
            break;
        }
        seen.insert(code, candidate);
    }
    QVERIFY(first != second);

    TableModel model;
    model.setHashes({first, second});
    QCOMPARE(model.hashes(), (QList<big_number>{first, second}));
    TransferItem a;
    a.hash = first;
    a.name = "first";
    TransferItem b;
    b.hash = second;
    b.name = "second";
    model.updateRow(b);
    model.updateRow(a);
    QCOMPARE(model.row(0).name, QString("first"));
    QCOMPARE(model.row(1).name, QString("second"));

    model.setHashes({second});
    QCOMPARE(model.hashes(), QList<big_number>{second});
    QCOMPARE(model.row(0).name, QString("second"));
}

void TableModelTest::data_data()
{
    QTest::addColumn<TransferItem>("item");
    QTest::addColumn<QVariantList>("cells");

    TransferItem seeding;
    seeding.hash = hashOf('S');
    seeding.name = "/srv/movies/film.mp4";
    seeding.totalWanted = 3 * 1024 * 1024;
    seeding.totalWantedDone = 3 * 1024 * 1024;
    seeding.downloadRate = 0;
    seeding.uploadRate = 3 * 1024 * 1024 / 2;
    seeding.state = TorrentState::Seeding;
    seeding.seeds = 2;
    seeding.peers = 7;
    QTest::newRow("seeding")
        << seeding
        << QVariantList{seeding.name,   formatSize(seeding.totalWanted), "100.0", "Seeding", 2, 7,
                        formatSpeed(0), formatSpeed(seeding.uploadRate)};

    TransferItem downloading = seeding;
    downloading.totalWantedDone = 3 * 1024 * 1024 / 4;
    downloading.downloadRate = 20480;
    downloading.state = TorrentState::Downloading;
    QTest::newRow("downloading")
        << downloading
        << QVariantList{
               downloading.name,   formatSize(downloading.totalWanted), "25.0", "Downloading", 2, 7,
               formatSpeed(20480), formatSpeed(downloading.uploadRate)};

    TransferItem paused = downloading;
    paused.paused = true;
    QTest::newRow("paused overrides the state")
        << paused
        << QVariantList{paused.name,        formatSize(paused.totalWanted), "25.0", "Paused", 2, 7,
                        formatSpeed(20480), formatSpeed(paused.uploadRate)};

    TransferItem tiny;
    tiny.hash = hashOf('T');
    tiny.totalWanted = 99;
    tiny.state = TorrentState::Checking;
    QTest::newRow("fresh row of a tiny file")
        << tiny << QVariantList{QString(), formatSize(99), "100",         "Checking", 0,
                                0,         formatSpeed(0), formatSpeed(0)};
}

void TableModelTest::data()
{
    QFETCH(TransferItem, item);
    QFETCH(QVariantList, cells);
    TableModel model;
    model.setHashes({item.hash});
    model.updateRow(item);
    QCOMPARE(model.columnCount(), cells.size());
    for (int c = 0; c < cells.size(); ++c)
        QCOMPARE(model.data(model.index(0, c)), cells.at(c));
}

void TableModelTest::stateText_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<QString>("text");
    const QStringList names{"Checking (q)", "Checking", "Download metadata", "Downloading",
                            "Finished",     "Seeding",  "Allocating",        "Checking (r)"};
    for (int state = 0; state < names.size(); ++state) {
        QTest::addRow("%d", state) << state << false << names.at(state);
        QTest::addRow("%d paused", state) << state << true << "Paused";
    }
    QTest::newRow("unknown state") << 8 << false << QString();
    QTest::newRow("negative state") << -1 << false << QString();
}

void TableModelTest::stateText()
{
    QFETCH(int, state);
    QFETCH(bool, paused);
    QFETCH(QString, text);
    TransferItem item;
    item.state = TorrentState(state);
    item.paused = paused;
    QCOMPARE(TableModel::stateText(item), text);
}

void TableModelTest::onlyDisplayRole()
{
    TableModel model;
    model.setHashes({hashOf('A')});
    model.updateRow(itemFor('A'));
    for (int role :
         {int(Qt::EditRole), int(Qt::DecorationRole), int(Qt::ToolTipRole), int(Qt::UserRole)}) {
        for (int c = 0; c < model.columnCount(); ++c)
            QVERIFY(!model.data(model.index(0, c), role).isValid());
    }
    QVERIFY(!model.data(QModelIndex()).isValid());
    QVERIFY(!model.data(model.index(1, 0)).isValid());
}

void TableModelTest::setDataStoresNothing_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("role");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("edit") << 0 << int(Qt::EditRole) << true;
    QTest::newRow("display") << 0 << int(Qt::DisplayRole) << false;
    QTest::newRow("decoration") << 0 << int(Qt::DecorationRole) << false;
    QTest::newRow("invalid index") << -1 << int(Qt::EditRole) << false;
}

void TableModelTest::setDataStoresNothing()
{
    QFETCH(int, row);
    QFETCH(int, role);
    QFETCH(bool, accepted);
    TableModel model;
    model.setHashes({hashOf('A')});
    model.updateRow(itemFor('A'));
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    const QModelIndex index = row < 0 ? QModelIndex() : model.index(row, 0);
    QCOMPARE(model.setData(index, "edited", role), accepted);
    QCOMPARE(model.row(0), itemFor('A'));
    QCOMPARE(changes.count(), 0);
    QVERIFY(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
    QCOMPARE(model.flags(QModelIndex()), Qt::ItemFlags(Qt::ItemIsEnabled));
}

void TableModelTest::updateRow()
{
    TableModel model;
    model.setHashes(hashesOf("ABC"));
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    model.updateRow(itemFor('B'));
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.at(0).at(0).value<QModelIndex>(), model.index(1, 0));
    QCOMPARE(changes.at(0).at(1).value<QModelIndex>(), model.index(1, 7));
    QCOMPARE(model.row(1), itemFor('B'));
    QCOMPARE(model.row(0).name, QString());

    // The same snapshot again repaints nothing.
    model.updateRow(itemFor('B'));
    QCOMPARE(changes.count(), 1);

    // A hash without a row changes nothing.
    model.updateRow(itemFor('Z'));
    QCOMPARE(changes.count(), 1);
    QCOMPARE(tagsOf(model.hashes()), QString("ABC"));

    // After rows moved, the update still finds the right row.
    model.setHashes(hashesOf("BC"));
    TransferItem c = itemFor('C');
    c.uploadRate = 777;
    model.updateRow(c);
    QCOMPARE(model.row(1), c);
    QCOMPARE(model.row(0), itemFor('B'));
}

void TableModelTest::updateRows_data()
{
    // Rows "ABCDEFG" hold itemFor their tag. In `items`, an upper-case tag brings new values
    // for its row, a lower-case one the values the row already holds.
    QTest::addColumn<QString>("items");
    QTest::addColumn<Ranges>("changed");

    QTest::newRow("nothing changed") << "abcdefg" << Ranges{};
    QTest::newRow("one row") << "abCdefg" << Ranges{{2, 2}};
    QTest::newRow("adjacent rows together") << "aBCDefg" << Ranges{{1, 3}};
    QTest::newRow("every row at once") << "ABCDEFG" << Ranges{{0, 6}};
    QTest::newRow("runs apart") << "ABcdEfG" << Ranges{{0, 1}, {4, 4}, {6, 6}};
    QTest::newRow("unchanged row splits a run") << "AbC" << Ranges{{0, 0}, {2, 2}};
    QTest::newRow("order of the items ignored") << "GDFE" << Ranges{{3, 6}};
    QTest::newRow("hash without a row") << "ZaB" << Ranges{{1, 1}};
    QTest::newRow("no items") << "" << Ranges{};
}

void TableModelTest::updateRows()
{
    QFETCH(QString, items);
    QFETCH(Ranges, changed);

    const QString tags = QStringLiteral("ABCDEFG");
    TableModel model;
    model.setHashes(hashesOf(tags));
    for (QChar tag : tags)
        model.updateRow(itemFor(tag.toLatin1()));

    QVector<TransferItem> update;
    QHash<char, TransferItem> expected;
    for (QChar tag : tags)
        expected.insert(tag.toLatin1(), itemFor(tag.toLatin1()));
    for (QChar tag : items) {
        TransferItem item = itemFor(tag.toUpper().toLatin1());
        if (tag.isUpper()) {
            item.uploadRate = 1000 + tag.unicode();
            if (expected.contains(tag.toLatin1()))
                expected[tag.toLatin1()] = item;
        }
        update.append(item);
    }

    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
    model.updateRows(update);

    Ranges announced;
    for (const QList<QVariant> &args : changes) {
        const auto topLeft = args.at(0).value<QModelIndex>();
        const auto bottomRight = args.at(1).value<QModelIndex>();
        // Whole rows, every column.
        QCOMPARE(topLeft.column(), 0);
        QCOMPARE(bottomRight.column(), model.columnCount() - 1);
        announced << qMakePair(topLeft.row(), bottomRight.row());
    }
    QCOMPARE(announced, changed);
    QCOMPARE(resets.count(), 0);
    QCOMPARE(removals.count(), 0);
    QCOMPARE(tagsOf(model.hashes()), tags);
    for (int r = 0; r < model.rowCount(); ++r)
        QVERIFY2(model.row(r) == expected.value(tags.at(r).toLatin1()),
                 qPrintable(QString("row %1").arg(r)));
}

void TableModelTest::appendedRowsAreFoundByTheirHash()
{
    // A table filled a portion at a time: rows appended after the rows were looked up once
    // are found by their hash too, and a hash appended again still answers with its first row.
    TableModel model;
    model.setHashes(hashesOf("AB"));
    model.updateRows({itemFor('A'), itemFor('B')});
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.appendHashes(hashesOf("CDA"));
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(tagsOf(model.hashes()), QStringLiteral("ABCDA"));

    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    TransferItem a = itemFor('A');
    a.uploadRate = 7;
    model.updateRows({itemFor('C'), itemFor('D'), a});
    QCOMPARE(changes.count(), 2);
    QVERIFY(model.row(0) == a);
    QVERIFY(model.row(2) == itemFor('C'));
    QVERIFY(model.row(3) == itemFor('D'));
    QCOMPARE(model.row(4).hash, hashOf('A'));
    QVERIFY(!(model.row(4) == a));
}

void TableModelTest::rowOutsideIsEmpty()
{
    TableModel model;
    model.setHashes(hashesOf("A"));
    for (int i : {-1, 1, 100}) {
        const TransferItem item = model.row(i);
        QVERIFY(item.hash.isZero());
        QVERIFY(item.name.isNull());
        QCOMPARE(item, TransferItem());
    }
}

void TableModelTest::rowOperationsOutsideAreRejected()
{
    TableModel model;
    model.setHashes(hashesOf("AB"));
    QVERIFY(!model.removeRows(1, 2));
    QVERIFY(!model.removeRows(-1, 1));
    QVERIFY(!model.removeRows(0, 0));
    QVERIFY(!model.insertRows(3, 1));
    QVERIFY(!model.insertRows(0, 0));
    QCOMPARE(tagsOf(model.hashes()), QString("AB"));

    // Rows inserted without waiting hashes are empty.
    QVERIFY(model.insertRows(1, 2));
    QCOMPARE(tagsOf(model.hashes()), QString("A00B"));
    QVERIFY(model.removeRows(1, 2));
    QCOMPARE(tagsOf(model.hashes()), QString("AB"));
}

VEXO_TEST_MAIN(TableModelTest)
#include "TableModelTest.moc"
