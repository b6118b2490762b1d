/*
 * Checks how a file count and an upload rate become tooltip text, how that text reaches an icon,
 * and how notifications are passed on. The text function is static and is fed plain numbers; the
 * other tests build a status object with an icon or with null. A notification is watched through
 * its log line, its signal and the result of notify.
 */
#include "window/TrayStatus.h"

#include "TestEnvironment.h"

#include <QSignalSpy>
#include <QSystemTrayIcon>

#include <limits>

class TrayStatusTest : public QObject
{
    Q_OBJECT

private slots:
    void toolTipNamesFilesAndUploadRate_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<qint64>("rate");
        QTest::addColumn<QString>("text");
        const QString head = QStringLiteral("VEXO Source Server\nPublished files: ");
        QTest::newRow("idle") << 0 << qint64(0) << head + "0\nUpload: 0 KB/S";
        // The rate is 1023 bytes above 512 KB, one short of the next kilobyte, and still reads
        // 512: kilobytes are cut, not rounded.
        QTest::newRow("kilobytes")
            << 12 << qint64(512 * 1024 + 1023) << head + "12\nUpload: 512 KB/S";
        // 3 MB and 512 KB make 3.5 MB, so megabytes are shown with a decimal.
        QTest::newRow("megabytes")
            << 3 << qint64(3 * 1024 * 1024 + 512 * 1024) << head + "3\nUpload: 3.5 MB/S";
        QTest::newRow("negative rate reads zero") << 1 << qint64(-5) << head + "1\nUpload: 0 KB/S";
    }
    void toolTipNamesFilesAndUploadRate()
    {
        QFETCH(int, files);
        QFETCH(qint64, rate);
        QFETCH(QString, text);
        QCOMPARE(TrayStatus::toolTipText(files, rate), text);
    }

    void rateBeyondTheDisplayRangeIsCapped()
    {
        // Held as qint64 so that four times the largest int, 8589934588, does not overflow before
        // it reaches the function.
        const qint64 largest = std::numeric_limits<int>::max();
        QCOMPARE(TrayStatus::toolTipText(1, largest * 4), TrayStatus::toolTipText(1, largest));
    }

    // The icon gets the tooltip; without an icon the text is still kept.
    void figuresReachTheIcon()
    {
        QSystemTrayIcon icon;
        TrayStatus withIcon(&icon);
        // Construction alone already sets the tooltip, with both figures at zero.
        QCOMPARE(icon.toolTip(), TrayStatus::toolTipText(0, 0));
        withIcon.showFigures(7, 2048);
        QCOMPARE(icon.toolTip(), TrayStatus::toolTipText(7, 2048));
        QCOMPARE(withIcon.toolTip(), icon.toolTip());

        TrayStatus withoutIcon(nullptr);
        withoutIcon.showFigures(7, 2048);
        QCOMPARE(withoutIcon.toolTip(), TrayStatus::toolTipText(7, 2048));
    }

    // Without a tray to show it, a notification still reaches the log and listeners.
    void notificationWithoutATrayIsLoggedAndAnnounced()
    {
        TrayStatus status(nullptr);
        QSignalSpy notified(&status, &TrayStatus::notified);
        // The message must be announced before notify is called. The test also fails if this exact
        // line, title and text joined by a colon, is not logged.
        QTest::ignoreMessage(QtInfoMsg, "Public failed!: /srv/m/a.avi");
        status.notify(QStringLiteral("Public failed!"), QStringLiteral("/srv/m/a.avi"),
                      QSystemTrayIcon::Warning);
        QCOMPARE(notified.size(), 1);
        QCOMPARE(notified.first(),
                 QVariantList({QStringLiteral("Public failed!"), QStringLiteral("/srv/m/a.avi")}));
    }

    // A burst of failures pops up once while the first popup is on screen; every one of them
    // still reaches the log and listeners, and a notification of another kind still shows.
    void burstOfOneKindPopsUpOnce()
    {
        TrayStatus status(nullptr);
        QSignalSpy notified(&status, &TrayStatus::notified);
        const QString failed = QStringLiteral("Public failed!");
        QList<bool> popped;
        // Title and icon stay the same while the path changes, so a different path does not make a
        // notification one of another kind.
        for (int i = 0; i < 3; ++i) {
            const QString movie = QStringLiteral("/srv/m/%1.avi").arg(i);
            QTest::ignoreMessage(QtInfoMsg, qPrintable(failed + QLatin1String(": ") + movie));
            popped << status.notify(failed, movie, QSystemTrayIcon::Warning);
        }
        QTest::ignoreMessage(QtInfoMsg, "Directory published: /srv/m");
        popped << status.notify(QStringLiteral("Directory published"), QStringLiteral("/srv/m"));
        // The first failure and the directory notice return true, even with no icon to show them;
        // the two repeats return false, yet all four emit the signal.
        QCOMPARE(popped, QList<bool>({true, false, false, true}));
        QCOMPARE(notified.size(), 4);
    }
};

VEXO_TEST_MAIN(TrayStatusTest)
#include "TrayStatusTest.moc"
