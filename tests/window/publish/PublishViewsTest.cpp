/*
 * Drives three publishing widgets through their child widgets, found by object name, and checks
 * what they show, store and emit. The two dialogs are built on the settings object shared by the
 * whole process, so a case prepares the store first, then builds the dialog, acts on it by
 * clicking, and reads back the store, the signals or the field texts. The directory chooser is
 * modal and holds up the click that opens it, so a helper with a timer has to be in place before
 * that click to answer it.
 */
#include "TestServices.h"
#include "settings/ApplicationSettings.h"
#include "window/publish/ExportLinksDialog.h"
#include "window/publish/FileShareWidget.h"
#include "window/publish/NewPublicDialog.h"

#include "TestEnvironment.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTimeEdit>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Searches all descendants by object name and type, so a widget of another type counts as missing
// too. Callers use the result directly, and the warning tells which name was wrong.
template <typename T> T *find(const QWidget &page, const char *name)
{
    T *widget = page.findChild<T *>(QLatin1String(name));
    if (!widget)
        qWarning("no widget %s", name);
    return widget;
}

// The order is that of the semicolon-separated parts of the stored comment: "A;;C;" puts A in the
// first field and C in the third.
const char *const adFieldNames[] = {"startAdLineEdit", "bufferAdLineEdit", "pauseAdLineEdit",
                                    "stopAdLineEdit"};

// Returns the texts in the order of adFieldNames, so they compare directly with an expected
// four-part list.
QStringList adFields(const NewPublicDialog &dialog)
{
    QStringList texts;
    for (const char *name : adFieldNames)
        texts.append(find<QLineEdit>(dialog, name)->text());
    return texts;
}

// Answers the directory chooser that the next browse opens: with `choice`, or by cancelling
// when `choice` is empty. Remembers the directory the chooser opened at.
class ChooserAnswer : public QObject
{
public:
    // Create this before the browse click: that click returns only once the chooser has closed,
    // and the timer fires inside the chooser's own event loop.
    explicit ChooserAnswer(const QString &choice) : chosenDir(choice)
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            // Until a file dialog is the active modal widget the cast gives null, and the next
            // tick tries again.
            auto *chooser = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!chooser)
                return;
            // Stopping first makes this a single answer; a later chooser needs a new object. The
            // starting directory is read before setDirectory() below replaces it.
            timer.stop();
            openedAt = chooser->directory().absolutePath();
            caption = chooser->windowTitle();
            if (chosenDir.isEmpty()) {
                chooser->reject();
            } else {
                chooser->setDirectory(chosenDir);
                // QFileDialog declares accept() protected, but it is public and virtual in
                // QDialog, so the cast reaches the same override.
                static_cast<QDialog *>(chooser)->accept();
            }
        });
        timer.start(20);
    }

    // Stays empty if no chooser ever came up, which lets a case tell a cancelled chooser from one
    // that never opened.
    QString openedAt;
    QString caption;

private:
    QString chosenDir;
    QTimer timer;
};

} // namespace

class PublishViewsTest : public QObject
{
    Q_OBJECT
private slots:
    // Runs before every case and every data row, so ad texts saved by one dialog cannot fill the
    // fields of the next. Other settings are left as they are.
    void init() { vexo::test::settings().setComment(QString()); }

    void shareWidgetShowsLinksFromTheirStart()
    {
        FileShareWidget widget;
        QCOMPARE(widget.size(), QSize(430, 51));
        const QString http =
            QStringLiteral("http://127.0.0.1:3200/%1/Film.avi").arg(QString(40, 'A'));
        const QString vexo = QStringLiteral("vexo://%1|Film.avi").arg(QString(40, 'A'));
        widget.setLinks(http, vexo);
        auto *httpEdit = find<QLineEdit>(widget, "p2pLineEdit");
        auto *vexoEdit = find<QLineEdit>(widget, "magnetLineEdit");
        QCOMPARE(httpEdit->text(), http);
        QCOMPARE(vexoEdit->text(), vexo);
        // setText() leaves the cursor at the end, which would scroll a long link to its tail. The
        // HTTP link here has 71 characters, so the cursor must be put back to 0 for its start to
        // show.
        QCOMPARE(httpEdit->cursorPosition(), 0);
        QCOMPARE(vexoEdit->cursorPosition(), 0);
        QVERIFY(httpEdit->isReadOnly());
        QVERIFY(vexoEdit->isReadOnly());
    }

    void copyButtonsFillTheClipboard_data()
    {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<QString>("expected");
        // The file name holds a space on purpose: the link must be copied exactly as set, without
        // escaping.
        QTest::newRow("http") << QByteArray("p2pPushButton")
                              << QStringLiteral("http://h:1/H/a b.avi");
        QTest::newRow("vexo") << QByteArray("magnetPushButton")
                              << QStringLiteral("vexo://H|a b.avi");
    }
    void copyButtonsFillTheClipboard()
    {
        QFETCH(QByteArray, button);
        QFETCH(QString, expected);
        FileShareWidget widget;
        widget.setLinks(QStringLiteral("http://h:1/H/a b.avi"), QStringLiteral("vexo://H|a b.avi"));
        // The clipboard outlives the widget, so a known other text is put there first; otherwise a
        // leftover link could pass for a copied one.
        QApplication::clipboard()->setText(QStringLiteral("before"), QClipboard::Clipboard);
        find<QPushButton>(widget, button.constData())->click();
        QCOMPARE(QApplication::clipboard()->text(QClipboard::Clipboard), expected);
    }

    void exportDialogStartsWithHttpAndToday()
    {
        ExportLinksDialog dialog(vexo::test::settings());
        QCOMPARE(dialog.size(), QSize(535, 476));
        QVERIFY(find<QRadioButton>(dialog, "httpRadioButton")->isChecked());
        auto *range = find<QGroupBox>(dialog, "timeRangeGroupBox");
        QVERIFY(range->isCheckable());
        QVERIFY(!range->isChecked());
        const QDate today = QDate::currentDate();
        // The preset range spans the whole current day, from 00:00:00 to 23:59:59, although the
        // group box that turns it on starts unchecked.
        QCOMPARE(find<QDateTimeEdit>(dialog, "startDateTimeEdit")->dateTime(),
                 QDateTime(today, QTime(0, 0, 0)));
        QCOMPARE(find<QDateTimeEdit>(dialog, "endDateTimeEdit")->dateTime(),
                 QDateTime(today, QTime(23, 59, 59)));
    }

    void exportDialogStoresChoiceBeforeAsking_data()
    {
        QTest::addColumn<QByteArray>("radio");
        QTest::addColumn<bool>("useRange");
        QTest::addColumn<int>("form");
        // The last column is the number stored for each radio button: 0, 1 and 2.
        QTest::newRow("http") << QByteArray("httpRadioButton") << false << 0;
        QTest::newRow("magnet, range") << QByteArray("magnetRadioButton") << true << 1;
        QTest::newRow("vexo") << QByteArray("vexoRadioButton") << false << 2;
    }
    void exportDialogStoresChoiceBeforeAsking()
    {
        QFETCH(QByteArray, radio);
        QFETCH(bool, useRange);
        QFETCH(int, form);
        ApplicationSettings *settings = &vexo::test::settings();
        // Both settings start at values that no row expects, -1 and the opposite flag, so the
        // checks pass only if the dialog itself writes them.
        settings->setExportLinksType(-1);
        settings->setUseTimeRange(!useRange);

        ExportLinksDialog dialog(vexo::test::settings());
        find<QRadioButton>(dialog, radio.constData())->setChecked(true);
        find<QGroupBox>(dialog, "timeRangeGroupBox")->setChecked(useRange);
        const QDateTime start(QDate(2024, 2, 29), QTime(8, 30, 15));
        const QDateTime end(QDate(2024, 3, 1), QTime(23, 59, 59));
        find<QDateTimeEdit>(dialog, "startDateTimeEdit")->setDateTime(start);
        find<QDateTimeEdit>(dialog, "endDateTimeEdit")->setDateTime(end);

        // The export runs on the signal and reads the settings, so they must be stored first.
        QStringList seenRange;
        int seenForm = -1;
        // Sender and receiver share a thread, so the lambda runs during the emit and captures what
        // the store holds at that moment, not after the click has finished.
        connect(&dialog, &ExportLinksDialog::exportLinks, this, [&] {
            seenForm = settings->exportLinksType();
            seenRange = settings->timeRange();
        });
        QSignalSpy asked(&dialog, &ExportLinksDialog::exportLinks);
        find<QPushButton>(dialog, "okButton")->click();

        QCOMPARE(asked.count(), 1);
        QCOMPARE(seenForm, form);
        QCOMPARE(settings->useTimeRange(), useRange);
        // The range is stored in every row, also in those where useRange is false.
        QCOMPARE(seenRange,
                 QStringList({start.toString(Qt::TextDate), end.toString(Qt::TextDate)}));
        // The text form must read back to the same second, because the store keeps the range as
        // strings.
        QCOMPARE(QDateTime::fromString(seenRange.at(1), Qt::TextDate), end);
    }

    void newPublicFieldsComeFromTheComment_data()
    {
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QStringList>("fields");
        const QStringList empty{QString(), QString(), QString(), QString()};
        QTest::newRow("four parts") << QStringLiteral("A;;C;") << QStringList{"A", "", "C", ""};
        QTest::newRow("all filled") << QStringLiteral("http://a/1;http://b/2;c;d")
                                    << QStringList{"http://a/1", "http://b/2", "c", "d"};
        // Only a comment with exactly four parts is used, and empty parts count: "A;;C;" has four.
        // Three or five parts leave all the fields blank rather than filling some of them.
        QTest::newRow("three parts") << QStringLiteral("A;B;C") << empty;
        QTest::newRow("five parts") << QStringLiteral("A;B;C;D;E") << empty;
        QTest::newRow("no comment") << QString() << empty;
    }
    void newPublicFieldsComeFromTheComment()
    {
        QFETCH(QString, comment);
        QFETCH(QStringList, fields);
        vexo::test::settings().setComment(comment);
        NewPublicDialog dialog(vexo::test::settings());
        QCOMPARE(adFields(dialog), fields);
        // Filled ad fields are not enough to publish; the button waits for a directory.
        QVERIFY(!find<QPushButton>(dialog, "okButton")->isEnabled());
    }

    void newPublicJoinsFieldsAndPublishesChosenDirectory()
    {
        QTemporaryDir movies;
        NewPublicDialog dialog(vexo::test::settings());
        {
            ChooserAnswer answer(movies.path());
            find<QPushButton>(dialog, "browseButton")->click();
            QCOMPARE(answer.caption, QStringLiteral("Directory"));
        }
        const QString native = QDir::toNativeSeparators(movies.path());
        QCOMPARE(find<QLineEdit>(dialog, "lineEdit")->text(), native);
        QVERIFY(find<QLineEdit>(dialog, "lineEdit")->isReadOnly());
        QVERIFY(find<QPushButton>(dialog, "okButton")->isEnabled());

        // Empty fields keep their separators when joined, giving "A;;C;", so the text splits into
        // four parts again when the next dialog reads it.
        const QStringList typed{"A", "", "C", ""};
        for (int i = 0; i < typed.size(); ++i)
            find<QLineEdit>(dialog, adFieldNames[i])->setText(typed.at(i));
        QSignalSpy published(&dialog, &NewPublicDialog::newPublic);
        find<QPushButton>(dialog, "okButton")->click();

        QCOMPARE(published.count(), 1);
        QCOMPARE(published.at(0).at(0).toString(), native);
        QCOMPARE(published.at(0).at(1).toString(), QStringLiteral("A;;C;"));
        QCOMPARE(vexo::test::settings().comment(), QStringLiteral("A;;C;"));

        NewPublicDialog next(vexo::test::settings());
        QCOMPARE(adFields(next), typed);
        // The chooser opens where the last choice was made, in any page of the process.
        ChooserAnswer reopened{QString()};
        // The empty choice cancels this chooser; it is opened only to record where it starts.
        find<QPushButton>(next, "browseButton")->click();
        QCOMPARE(reopened.openedAt, QDir(movies.path()).absolutePath());
    }

    void cancelledChooserChangesNothing()
    {
        NewPublicDialog dialog(vexo::test::settings());
        ChooserAnswer cancel{QString()};
        find<QPushButton>(dialog, "browseButton")->click();
        // Proves that the chooser really came up; without this the checks below would also pass if
        // the click had done nothing.
        QVERIFY(!cancel.openedAt.isEmpty());
        QVERIFY(find<QLineEdit>(dialog, "lineEdit")->text().isEmpty());
        QVERIFY(!find<QPushButton>(dialog, "okButton")->isEnabled());

        // Without a chosen directory nothing is published, even when asked directly.
        QSignalSpy published(&dialog, &NewPublicDialog::newPublic);
        // Calls the slot directly because click() on a disabled button does nothing, so the slot's
        // own check would not be reached.
        dialog.okClicked();
        QCOMPARE(published.count(), 0);
    }
};

// The Q_OBJECT class is defined in a .cpp file, so the moc output must be included here, after the
// class definition.
VEXO_TEST_MAIN(PublishViewsTest)
#include "PublishViewsTest.moc"
