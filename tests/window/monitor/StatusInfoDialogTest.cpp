/*
 * Checks the status page: running time, traffic totals, rates, published counts and connection
 * limits, read back from its labels by object name. Traffic figures arrive through showServerInfo,
 * while the limits change when the options dialog announces applied settings. The page asks for
 * fresh figures with the updateStatusInfo signal, and does so while it is visible. The tests share
 * one settings source and one engine, so the order of the test functions matters for the limits.
 */
#include "window/monitor/StatusInfoDialog.h"
#include "TestServices.h"
#include "models/Formatters.h"
#include "settings/ApplicationSettings.h"
#include "torrent/TorrentManager.h"
#include "window/settings/OptionsDialog.h"

#include "TestEnvironment.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>

// The engine of this process has no torrents: every total the page shows comes from the
// HTTP figures the main window hands over.
class StatusInfoDialogTest : public QObject
{
    Q_OBJECT
private:
    // A missing label yields a marker such as "<no uploadRateLabel>" instead of a null
    // dereference, so a renamed label shows up as a readable text mismatch.
    static QString text(const QWidget &page, const char *name)
    {
        const auto *label = page.findChild<QLabel *>(QLatin1String(name));
        return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
    }

private slots:
    // Qt Test calls this once, after the last test function.
    void cleanupTestCase() { vexo::test::resetEngine(); }

    void runningTime_data();
    void runningTime();
    void initialTexts();
    void serverInfoWithoutTorrents();
    void clearedWhileStopped();
    void httpRateAsHandedOver();
    void limitsFollowApply();
    void hideWindowHidesMainWindow();
    void refreshesOnlyWhileVisible();
};

void StatusInfoDialogTest::runningTime_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("start") << qint64(0) << "0 Secs";
    QTest::newRow("59 s") << qint64(59) << "59 Secs";
    // From 60 seconds on a minutes part appears, and the seconds stay even when they are 0.
    QTest::newRow("one minute") << qint64(60) << "1 Minutes 0 Secs";
    QTest::newRow("just under an hour") << qint64(3599) << "59 Minutes 59 Secs";
    // 3661 is one hour, one minute and one second. Once hours are shown, the seconds are left out.
    QTest::newRow("3661 s drops the seconds") << qint64(3661) << "1 Hours 1 Minutes";
    QTest::newRow("1 d 1 h 1 min 1 s")
        << qint64(86400 + 3600 + 60 + 1) << "1 Days 1 Hours 1 Minutes";
    // Units below the leading one are kept at zero: 86400 seconds give 0 hours and 0 minutes
    // rather than just "1 Days".
    QTest::newRow("a whole day") << qint64(86400) << "1 Days 0 Hours 0 Minutes";
    // A start time later than the present gives a negative span, which is shown as zero.
    QTest::newRow("clock stepped back") << qint64(-5) << "0 Secs";
}

void StatusInfoDialogTest::runningTime()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(StatusInfoDialog::runningTimeText(seconds), text);
}

void StatusInfoDialogTest::initialTexts()
{
    StatusInfoDialog page(vexo::test::settings(), vexo::test::engine());
    QCOMPARE(page.windowTitle(), QString("Form"));
    // These are the texts before the first refresh, so they are compared with literals and not
    // with the formatters' output used in the later tests.
    QCOMPARE(text(page, "totalUploadLabel"), QString("0 bytes"));
    QCOMPARE(text(page, "totalDownloadLabel"), QString("0 bytes"));
    QCOMPARE(text(page, "uploadRateLabel"), QString("0 KB/S"));
    QCOMPARE(text(page, "downloadRateLabel"), QString("0 KB/S"));
    QCOMPARE(text(page, "timeActivedLabel"), QString("0"));
    // Expects limits that nobody has changed yet. limitsFollowApply, which applies 7 and 255, runs
    // later because Qt Test follows the order of declaration.
    QCOMPARE(text(page, "singleFileConnectionsLimitLabel"), QString("20 pcs"));
    QCOMPARE(text(page, "singleFileSourceLimitLabel"), QString("25 pcs"));
    auto *button = page.findChild<QPushButton *>("hideWindowButton");
    QVERIFY(button);
    QCOMPARE(button->text(), QString("Hide Window"));
}

void StatusInfoDialogTest::serverInfoWithoutTorrents()
{
    StatusInfoDialog page(vexo::test::settings(), vexo::test::engine());
    // 5 << 30 is 5368709120, beyond 32 bits, so the total must stay 64 bits wide on its way to the
    // label.
    const quint64 httpSent = Q_UINT64_C(5) << 30;
    // The values are bytes sent, directories, all files and published files. The last two appear
    // in reverse, so 10 and 7 read "7 / 10 pcs".
    page.showServerInfo({httpSent, 3, 10, 7});
    QCOMPARE(text(page, "totalUploadLabel"), formatSize(qint64(httpSent)));
    QCOMPARE(text(page, "totalDownloadLabel"), formatSize(0));
    QCOMPARE(text(page, "uploadRateLabel"), formatSpeed(0)); // no rate handed over
    QCOMPARE(text(page, "downloadRateLabel"), formatSpeed(0));
    QCOMPARE(text(page, "directoryTotalPublicedLabel"), QString("3 pcs"));
    QCOMPARE(text(page, "fileTotalPublicedLabel"), QString("7 / 10 pcs"));
}

void StatusInfoDialogTest::clearedWhileStopped()
{
    StatusInfoDialog page(vexo::test::settings(), vexo::test::engine());
    page.showServerInfo({quint64(123456789), 4, 9, 2});
    // Clearing resets the totals and rates but keeps the published counts, so 4 and 2 / 9 from the
    // call before must still be there.
    page.clearServerInfo();
    QCOMPARE(text(page, "totalUploadLabel"), formatSize(0));
    QCOMPARE(text(page, "totalDownloadLabel"), formatSize(0));
    QCOMPARE(text(page, "uploadRateLabel"), formatSpeed(0));
    QCOMPARE(text(page, "downloadRateLabel"), formatSpeed(0));
    QCOMPARE(text(page, "directoryTotalPublicedLabel"), QString("4 pcs"));
    QCOMPARE(text(page, "fileTotalPublicedLabel"), QString("2 / 9 pcs"));
}

void StatusInfoDialogTest::httpRateAsHandedOver()
{
    StatusInfoDialog page(vexo::test::settings(), vexo::test::engine());
    // 1000 + 12582912 makes 12583912 bytes in total, and the rate is 3145728 bytes per second. The
    // two differ, so mixing them up would show.
    const quint64 sent = 1000 + (Q_UINT64_C(12) << 20);
    const qint64 rate = 3 << 20;
    // The page shows the rate it is handed, however close together the refreshes come: it
    // measures nothing of its own that a quick second refresh could turn into a zero.
    for (int refresh = 0; refresh < 2; ++refresh) {
        page.showServerInfo({sent, 0, 0, 0, rate});
        QCOMPARE(text(page, "uploadRateLabel"), formatSpeed(int(rate)));
        QCOMPARE(text(page, "totalUploadLabel"), formatSize(qint64(sent)));
    }
    // The total is unchanged and the rate is now zero. The rate label must drop back to zero
    // instead of keeping the last non-zero figure.
    page.showServerInfo({sent, 0, 0, 0, qint64(0)});
    QCOMPARE(text(page, "uploadRateLabel"), formatSpeed(0));
}

void StatusInfoDialogTest::limitsFollowApply()
{
    StatusInfoDialog page(vexo::test::settings(), vexo::test::engine());
    OptionsDialog options(vexo::test::settings());
    // Both objects live in the same thread, so the connection is direct and the labels are already
    // updated when click() returns.
    connect(&options, &OptionsDialog::settingsChanged, &page, &StatusInfoDialog::settingsChanged);
    options.findChild<QSpinBox *>("singleFileConnectionsLimitSpinBox")->setValue(7);
    // QSpinBox::setValue clamps to the box's range, so seeing 255 on the page later also proves
    // that the range reaches that far.
    options.findChild<QSpinBox *>("singleFileSourceLimitSpinBox")->setValue(255);
    // Editing the boxes alone must not reach the page; the old limit stays until Apply is clicked.
    QCOMPARE(text(page, "singleFileConnectionsLimitLabel"), QString("20 pcs"));
    options.findChild<QPushButton *>("applyButton")->click();
    QCOMPARE(text(page, "singleFileConnectionsLimitLabel"), QString("7 pcs"));
    QCOMPARE(text(page, "singleFileSourceLimitLabel"), QString("255 pcs"));
}

void StatusInfoDialogTest::hideWindowHidesMainWindow()
{
    QWidget window;
    auto *page = new StatusInfoDialog(vexo::test::settings(), vexo::test::engine(), &window);
    window.show();
    // The page is never shown by itself. It becomes visible with its parent because it is embedded
    // as a child; a separate top-level window would have stayed hidden.
    QVERIFY(page->isVisible());
    page->findChild<QPushButton *>("hideWindowButton")->click();
    QVERIFY(!window.isVisible());
}

void StatusInfoDialogTest::refreshesOnlyWhileVisible()
{
    QWidget window;
    auto *page = new StatusInfoDialog(vexo::test::settings(), vexo::test::engine(), &window);
    QSignalSpy requests(page, &StatusInfoDialog::updateStatusInfo);
    // The slots are called by name through the meta-object, so the test doesn't wait for the
    // timers. The window hasn't been shown yet, so neither call may emit a request or touch the
    // time label.
    QMetaObject::invokeMethod(page, "timeout");
    QMetaObject::invokeMethod(page, "timeout2");
    QCOMPARE(requests.count(), 0);
    QCOMPARE(text(*page, "timeActivedLabel"), QString("0"));

    window.show();
    // From here the page's own timers must do the work, since nothing is invoked by hand. The wait
    // ends as soon as the condition holds, with 10000 ms as the limit.
    QTRY_VERIFY_WITH_TIMEOUT(requests.count() > 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(text(*page, "timeActivedLabel").endsWith(" Secs"), 10000);

    window.hide();
    // No event loop runs between here and the comparison, so a timer can't raise the count; a
    // change could come only from the call below.
    const int seen = requests.count();
    QMetaObject::invokeMethod(page, "timeout");
    QCOMPARE(requests.count(), seen);
}

VEXO_TEST_MAIN(StatusInfoDialogTest)
#include "StatusInfoDialogTest.moc"
