#include "TestServices.h"
#include "models/Formatters.h"
#include "torrent/TorrentManager.h"
#include "window/monitor/OnlineUserDialog.h"
#include "window/monitor/StatusInfoDialog.h"
#include "window/monitor/TransferListWidget.h"
#include "window/monitor/UserRequestFilesWidget.h"

#include "TestEnvironment.h"
#include "TorrentTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QToolTip>
#include <QTreeView>

#include <algorithm>

#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>

using vexo::test::createTorrentFile;
using vexo::test::PeerSession;

namespace {

constexpr qint64 MovieSize = 4 << 20;
constexpr int Limit = 20000; // generous: the machine may be busy

QAbstractItemModel *modelOf(const QWidget &page)
{
    const auto *view = page.findChild<QTreeView *>();
    return view ? view->model() : nullptr;
}

QString cell(const QWidget &page, int row, int column, int role = Qt::DisplayRole)
{
    const QAbstractItemModel *model = modelOf(page);
    return model->data(model->index(row, column), role).toString();
}

int rows(const QWidget &page)
{
    return modelOf(page)->rowCount();
}

// The tooltip a pointer resting on the first row's name gets.
QString nameTooltip(const QWidget &page)
{
    auto *view = page.findChild<QTreeView *>();
    const QModelIndex index = view->model()->index(0, 0);
    const QRect rect = view->visualRect(index);
    QHelpEvent event(QEvent::ToolTip, rect.center(), view->viewport()->mapToGlobal(rect.center()));
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.rect = rect;
    QToolTip::hideText();
    if (!view->itemDelegateForIndex(index)->helpEvent(&event, view, option, index))
        return QString();
    return QToolTip::text();
}

// The style fills a progress bar with shades of the palette's highlight colour; nothing else
// in an unselected table is drawn in it (dark text over the current cell's frame comes near
// in hue, but not in brightness).
bool isBarPixel(QRgb pixel)
{
    const QColor highlight = QApplication::palette().color(QPalette::Highlight);
    const QColor colour(pixel);
    const int hueDistance = qAbs(colour.hsvHue() - highlight.hsvHue());
    return colour.hsvSaturation() >= 80 && colour.value() >= 100 &&
           qMin(hueDistance, 360 - hueDistance) <= 20;
}

// What the view shows of a table page, and where its progress cells are.
struct DrawnTable
{
    QImage image;       // the view's viewport
    QList<QRect> cells; // the progress cell of each row, in viewport coordinates
};

DrawnTable drawnTable(const QWidget &page)
{
    const auto *view = page.findChild<QTreeView *>();
    DrawnTable drawn{view->viewport()->grab().toImage(), {}};
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        if (!view->isColumnHidden(2))
            drawn.cells.append(view->visualRect(view->model()->index(row, 2)));
    }
    return drawn;
}

// The columns of `area` in which some pixel belongs to a bar.
QList<int> barColumns(const QImage &image, const QRect &area)
{
    QList<int> columns;
    const QRect inside = area & image.rect();
    for (int x = inside.left(); x <= inside.right(); ++x) {
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            if (isBarPixel(image.pixel(x, y))) {
                columns.append(x);
                break;
            }
        }
    }
    return columns;
}

// Pixels of a bar outside every progress cell: a bar drawn somewhere else in the view.
int strayBarPixels(const DrawnTable &drawn)
{
    int stray = 0;
    for (int y = 0; y < drawn.image.height(); ++y) {
        for (int x = 0; x < drawn.image.width(); ++x) {
            const QPoint point(x, y);
            const bool inCell =
                std::any_of(drawn.cells.cbegin(), drawn.cells.cend(),
                            [&](const QRect &cell) { return cell.contains(point); });
            if (!inCell && isBarPixel(drawn.image.pixel(point)))
                ++stray;
        }
    }
    return stray;
}

} // namespace

// A seeding engine with published movies, and independent peers downloading from it over
// loopback, watched through the transfer list, the user-request page and the peer page.
class MonitorPagesTest : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir dir;
    TorrentManager *manager = nullptr;
    QString movieA;
    QString torrentA;
    big_number hashA;

    // Publishes a movie of `size` bytes through the engine; returns its torrent's path.
    QString publish(const QString &name, qint64 size, big_number *hash)
    {
        const QString movies = dir.filePath("movies");
        const QString movie = movies + "/" + name;
        const QString torrent = dir.filePath(name + ".torrent");
        if (!vexo::test::writeRandomFile(movie, size, quint32(size)))
            return QString();
        *hash = createTorrentFile(torrent, movies, {{name, size}});
        if (hash->isZero() || !manager->add(torrent, movie).is_valid())
            return QString();
        return torrent;
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void transferList();
    void progressBarsFillTheirOwnCells();
    void pagesFollowADownload_data();
    void pagesFollowADownload();
    void removedTorrentLeavesTransferList();
    void requestPageShowsOnlyTheUploadingMovie();
};

void MonitorPagesTest::initTestCase()
{
    QVERIFY(dir.isValid());
    vexo::test::writeEngineConfig(dir.filePath("downloads"), "mp4");
    manager = &vexo::test::engine();
    QVERIFY(manager->start({0, 0}));
    QVERIFY(manager->listenPort() > 0);
    movieA = QDir::toNativeSeparators(dir.filePath("movies/a.mp4"));
    torrentA = publish("a.mp4", MovieSize, &hashA);
    QVERIFY(!torrentA.isEmpty());
}

void MonitorPagesTest::cleanupTestCase()
{
    vexo::test::resetEngine();
}

void MonitorPagesTest::transferList()
{
    TransferListWidget page(vexo::test::engine());
    auto *view = page.findChild<QTreeView *>();
    QVERIFY(view);
    QCOMPARE(view->columnWidth(0), 150);
    QCOMPARE(view->columnWidth(2), 180);
    QVERIFY(!view->isColumnHidden(2));
    for (int column = 3; column < 8; ++column)
        QCOMPARE(view->columnWidth(column), 70);

    // Hidden pages are not refreshed; the first visible tick brings them up to date.
    page.timeout();
    QCOMPARE(rows(page), 0);
    page.show();
    QTRY_COMPARE_WITH_TIMEOUT(rows(page), 1, Limit);
    QTRY_COMPARE_WITH_TIMEOUT(cell(page, 0, 0), movieA, Limit);
    QCOMPARE(cell(page, 0, 1), formatSize(MovieSize));
    QTRY_COMPARE_WITH_TIMEOUT(cell(page, 0, 3), QString("Seeding"), Limit);
    QCOMPARE(cell(page, 0, 2), QString("100.0"));
    // Full paths begin alike: a name too long for its cell is cut in the middle, so the
    // file name stays in sight, and the whole path is the tooltip.
    QCOMPARE(view->textElideMode(), Qt::ElideMiddle);
    QCOMPARE(nameTooltip(page), movieA);

    // Later refreshes bring the rows up to date in place: the view keeps its rows, its
    // selection and its scroll position.
    {
        const QAbstractItemModel *model = modelOf(page);
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy removals(model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy insertions(model, &QAbstractItemModel::rowsInserted);
        for (int i = 0; i < 2; ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(!page.isRefreshing(), Limit);
            page.timeout();
            QVERIFY(page.isRefreshing());
            QTRY_VERIFY_WITH_TIMEOUT(!page.isRefreshing(), Limit);
        }
        QCOMPARE(resets.count(), 0);
        QCOMPARE(removals.count(), 0);
        QCOMPARE(insertions.count(), 0);
        QCOMPARE(rows(page), 1);
        QCOMPARE(cell(page, 0, 0), movieA);
    }

    // A movie published later is appended, whatever the order of the hashes.
    big_number hashB;
    QVERIFY(!publish("b.mp4", 64 * 1024, &hashB).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(rows(page), 2, Limit);
    QTRY_COMPARE_WITH_TIMEOUT(cell(page, 1, 0),
                              QDir::toNativeSeparators(dir.filePath("movies/b.mp4")), Limit);
    QCOMPARE(cell(page, 0, 0), movieA);

    // While hidden, a removal is not noticed.
    page.hide();
    manager->remove(hashB);
    page.timeout();
    QCOMPARE(rows(page), 2);
    page.show();
    QTRY_COMPARE_WITH_TIMEOUT(rows(page), 1, Limit);
    QCOMPARE(cell(page, 0, 0), movieA);
}

// Every row's bar fills its progress cell from the left in proportion to the percentage the
// row shows, and no bar is painted anywhere else in the view. The rows come from the engine:
// the published movie (seeding, complete) and two downloads whose files are partly or not
// at all on the disk.
void MonitorPagesTest::progressBarsFillTheirOwnCells()
{
    constexpr int PieceSize = 64 * 1024;
    constexpr int Pieces = 16;
    constexpr int GoodPieces = 6;
    const QString sources = dir.filePath("sources");
    const QString downloads = dir.filePath("downloads");
    QList<big_number> downloading;
    for (const QString &name : {QStringLiteral("part.mp4"), QStringLiteral("none.mp4")}) {
        const QString source = sources + "/" + name;
        QVERIFY(vexo::test::writeRandomFile(source, qint64(Pieces) * PieceSize, 99));
        const QString torrent = dir.filePath(name + ".torrent");
        const big_number hash = createTorrentFile(torrent, sources, {{name, Pieces * PieceSize}});
        QVERIFY(!hash.isZero());
        if (name == QLatin1String("part.mp4")) {
            // The first pieces as published, the rest different: only those pieces check.
            QVERIFY(
                vexo::test::writeRandomFile(downloads + "/" + name, qint64(Pieces) * PieceSize, 7));
            QFile original(source);
            QFile copy(downloads + "/" + name);
            QVERIFY(original.open(QIODevice::ReadOnly));
            QVERIFY(copy.open(QIODevice::ReadWrite));
            QVERIFY(copy.write(original.read(qint64(GoodPieces) * PieceSize)) ==
                    qint64(GoodPieces) * PieceSize);
        }
        lt::error_code ec;
        const lt::torrent_info info(torrent.toStdString(), ec);
        QVERIFY2(!ec, ec.message().c_str());
        QVERIFY(manager->open(info, false).is_valid());
        downloading.append(hash);
    }

    TransferListWidget page(vexo::test::engine());
    auto *view = page.findChild<QTreeView *>();
    // Wide enough that every column is in view.
    page.resize(view->header()->length() + 40, 240);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTRY_COMPARE_WITH_TIMEOUT(rows(page), 3, Limit);
    const QStringList expected{"100.0", QString::number(100.0 * GoodPieces / Pieces, 'f', 1),
                               "0.0"};
    QStringList shown;
    const auto progressTexts = [&] {
        shown.clear();
        for (int row = 0; row < rows(page); ++row)
            shown << cell(page, row, 2);
        std::sort(shown.begin(), shown.end(),
                  [](const QString &a, const QString &b) { return a.toDouble() > b.toDouble(); });
        return shown;
    };
    QTRY_COMPARE_WITH_TIMEOUT(progressTexts(), expected, Limit);

    const DrawnTable drawn = drawnTable(page);
    QCOMPARE(drawn.cells.size(), 3);
    for (int row = 0; row < 3; ++row) {
        const QRect cellRect = drawn.cells.at(row);
        QVERIFY(drawn.image.rect().contains(cellRect));
        const int percent = int(cell(page, row, 2).toDouble());
        const QList<int> filled = barColumns(drawn.image, cellRect);
        const QByteArray what = QStringLiteral("row %1 at %2%: %3 filled columns of %4")
                                    .arg(row)
                                    .arg(percent)
                                    .arg(filled.size())
                                    .arg(cellRect.width())
                                    .toUtf8();
        if (percent == 0) {
            QVERIFY2(filled.isEmpty(), what.constData());
            continue;
        }
        // Filled from the cell's left edge, without gaps, as far as the percentage says
        // (the frame takes a pixel or two on either side).
        QVERIFY2(!filled.isEmpty(), what.constData());
        QVERIFY2(filled.first() - cellRect.left() <= 3, what.constData());
        QCOMPARE(filled.last() - filled.first() + 1, filled.size());
        const int expectedWidth = cellRect.width() * percent / 100;
        QVERIFY2(qAbs(filled.size() - expectedWidth) <= 4, what.constData());
    }
    QCOMPARE(strayBarPixels(drawn), 0);

    page.hide();
    for (const big_number &hash : qAsConst(downloading))
        manager->remove(hash);
}

void MonitorPagesTest::pagesFollowADownload_data()
{
    QTest::addColumn<bool>("utp");
    QTest::addColumn<QString>("connection");
    // libtorrent lets a torrent's upload rate decay for tens of seconds after the last
    // byte: one case waits for it.
    QTest::addColumn<bool>("untilIdle");
    QTest::newRow("tcp") << false << "Standard bittorrent" << true;
    QTest::newRow("utp") << true << "Bittorrent utp" << false;
}

void MonitorPagesTest::pagesFollowADownload()
{
    QFETCH(bool, utp);
    QFETCH(QString, connection);
    QFETCH(bool, untilIdle);

    UserRequestFilesWidget requests(vexo::test::engine());
    OnlineUserDialog peers(vexo::test::engine());
    // The status page sums what the torrents move; the HTTP server's part is none here.
    StatusInfoDialog status(vexo::test::settings(), vexo::test::engine());
    connect(&status, &StatusInfoDialog::updateStatusInfo, &status, [&status] {
        status.showServerInfo({quint64(0), 0, 0, 0});
    });
    const auto statusText = [&status](const char *label) {
        QMetaObject::invokeMethod(&status, "timeout");
        return status.findChild<QLabel *>(label)->text();
    };
    const QAbstractItemModel *peerModel = modelOf(peers);
    const QStringList peerHeaders{"IP",         "FileName", "Connection", "Client",  "Progress",
                                  "Down Speed", "Up Speed", "Downloaded", "Uploaded"};
    QCOMPARE(peerModel->columnCount(), peerHeaders.size());
    for (int c = 0; c < peerHeaders.size(); ++c)
        QCOMPARE(peerModel->headerData(c, Qt::Horizontal).toString(), peerHeaders.at(c));
    QVERIFY(requests.findChild<QTreeView *>()->isColumnHidden(2));
    requests.show();
    peers.show();
    status.show();

    // Nobody is downloading yet.
    requests.timeout();
    QMetaObject::invokeMethod(&peers, "timeout");
    QCOMPARE(rows(requests), 0);
    QCOMPARE(rows(peers), 0);

    PeerSession peer;
    lt::settings_pack transport;
    transport.set_bool(lt::settings_pack::enable_outgoing_utp, utp);
    transport.set_bool(lt::settings_pack::enable_outgoing_tcp, !utp);
    transport.set_str(lt::settings_pack::user_agent, "VexoTestPeer/1.0");
    peer.session.apply_settings(transport);
    lt::torrent_handle download =
        peer.download(torrentA, dir.filePath(QString("download-%1").arg(QTest::currentDataTag())),
                      manager->listenPort());
    QVERIFY(download.is_valid());
    // Slow enough that the transfer outlasts the checks below by far.
    download.set_download_limit(48 * 1024);

    QTRY_COMPARE_WITH_TIMEOUT(rows(requests), 1, Limit);
    QCOMPARE(cell(requests, 0, 0), movieA);
    QCOMPARE(cell(requests, 0, 1), formatSize(MovieSize));
    QCOMPARE(cell(requests, 0, 3), QString("Seeding"));
    QCOMPARE(requests.findChild<QTreeView *>()->textElideMode(), Qt::ElideMiddle);
    QCOMPARE(nameTooltip(requests), movieA);
    // Its progress column is hidden: no bar anywhere on the page.
    QCOMPARE(strayBarPixels(drawnTable(requests)), 0);

    QTRY_COMPARE_WITH_TIMEOUT(rows(peers), 1, Limit);
    QCOMPARE(cell(peers, 0, 0), QString("127.0.0.1"));
    QCOMPARE(cell(peers, 0, 1), movieA);
    QCOMPARE(cell(peers, 0, 2), connection);
    QCOMPARE(peers.findChild<QTreeView *>()->textElideMode(), Qt::ElideMiddle);
    QCOMPARE(modelOf(peers)->data(modelOf(peers)->index(0, 1), Qt::ToolTipRole).toString(), movieA);
    QTRY_COMPARE_WITH_TIMEOUT(cell(peers, 0, 3), QString("VexoTestPeer/1.0"), Limit);
    QVERIFY(cell(peers, 0, 4).endsWith("%"));
    // A loopback address has no country, so no flag.
    QVERIFY(!modelOf(peers)->data(modelOf(peers)->index(0, 0), Qt::DecorationRole).isValid());
    QTRY_VERIFY_WITH_TIMEOUT(
        cell(peers, 0, 7) != formatSize(0) || cell(peers, 0, 8) != formatSize(0), Limit);
    QTRY_VERIFY_WITH_TIMEOUT(statusText("uploadRateLabel") != formatSpeed(0), Limit);
    QTRY_VERIFY_WITH_TIMEOUT(statusText("totalUploadLabel") != formatSize(0), Limit);
    QCOMPARE(statusText("downloadRateLabel"), formatSpeed(0));

    // The peer goes away: the torrent leaves the request list once its rate is back to 0,
    // and the peer page empties.
    peer.session.remove_torrent(download, lt::session::delete_files);
    QTRY_COMPARE_WITH_TIMEOUT(rows(peers), 0, Limit);
    if (untilIdle) {
        QTRY_COMPARE_WITH_TIMEOUT(rows(requests), 0, 6 * Limit);
        // What was sent stays counted once nothing moves any more.
        QTRY_COMPARE_WITH_TIMEOUT(statusText("uploadRateLabel"), formatSpeed(0), Limit);
        QVERIFY(statusText("totalUploadLabel") != formatSize(0));
    }
}

void MonitorPagesTest::removedTorrentLeavesTransferList()
{
    TransferListWidget page(vexo::test::engine());
    page.show();
    QTRY_COMPARE_WITH_TIMEOUT(rows(page), 1, Limit);
    manager->remove(hashA);
    QTRY_COMPARE_WITH_TIMEOUT(rows(page), 0, Limit);
}

void MonitorPagesTest::requestPageShowsOnlyTheUploadingMovie()
{
    // Many idle published movies around the one a peer downloads, on both sides of it in
    // hash order: the page lists that one and nothing else.
    big_number busyHash;
    const QString busyTorrent = publish("busy.mp4", MovieSize, &busyHash);
    QVERIFY(!busyTorrent.isEmpty());
    int below = 0;
    int above = 0;
    for (int i = 0; i < 40 || below == 0 || above == 0; ++i) {
        QVERIFY(i < 400);
        big_number hash;
        QVERIFY(!publish(QString("idle-%1.mp4").arg(i), 20000 + i, &hash).isEmpty());
        ++(hash < busyHash ? below : above);
    }

    UserRequestFilesWidget requests(vexo::test::engine());
    requests.show();
    // Movies published earlier may still be cooling down from an earlier download.
    QTRY_COMPARE_WITH_TIMEOUT(rows(requests), 0, 6 * Limit);

    PeerSession peer;
    lt::torrent_handle download =
        peer.download(busyTorrent, dir.filePath("download-busy"), manager->listenPort());
    QVERIFY(download.is_valid());
    download.set_download_limit(48 * 1024);

    QTRY_COMPARE_WITH_TIMEOUT(rows(requests), 1, Limit);
    QCOMPARE(cell(requests, 0, 0), QDir::toNativeSeparators(dir.filePath("movies/busy.mp4")));
    QCOMPARE(cell(requests, 0, 1), formatSize(MovieSize));
    QCOMPARE(cell(requests, 0, 3), QString("Seeding"));
    // Later refreshes keep exactly that row while the download goes on.
    for (int i = 0; i < 3; ++i) {
        requests.timeout();
        QCOMPARE(rows(requests), 1);
        QCOMPARE(cell(requests, 0, 0), QDir::toNativeSeparators(dir.filePath("movies/busy.mp4")));
    }
    peer.session.remove_torrent(download, lt::session::delete_files);
}

VEXO_TEST_MAIN(MonitorPagesTest)
#include "MonitorPagesTest.moc"
