/*
 * Checks a settings page in both directions: how it fills its fields from the store, and how Apply
 * either writes the page back and emits settingsChanged, or shows one warning and writes nothing.
 * Each case runs on a store of its own, so expected defaults such as port 3200 hold whatever ran
 * before. A case sets up the store first and then builds the page, because the page does not
 * follow later changes in the store. Warnings are modal and hold up the Apply click, so the helper
 * that closes them must be created before it.
 */
#include "window/settings/OptionsDialog.h"
#include "TestServices.h"
#include "common/AppPaths.h"
#include "settings/ApplicationSettings.h"

#include "TestEnvironment.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTimer>

namespace {

// Answers every warning box that comes up while it lives, remembering what it said.
class MessageBoxCloser : public QObject
{
public:
    // Unlike a one-time answer, the timer keeps running, so several boxes in a row are each closed
    // and each leave an entry in the lists. It must exist before the click that may raise a box,
    // since that click does not return while the box is open.
    MessageBoxCloser()
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            // Null when nothing modal is open or when the modal widget is not a message box;
            // either way the next tick looks again.
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            titles.append(box->windowTitle());
            texts.append(box->text());
            buttons = box->standardButtons();
            // A box without an OK button is rejected instead. If it stayed open, the test would
            // hang and every tick would record the same box again.
            if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->reject();
        });
        timer.start(20);
    }

    // One entry per box, in order of appearance. Comparing the whole list with a single text
    // therefore also proves that only one box came up.
    QStringList titles;
    QStringList texts;
    // Holds the buttons of the latest box only.
    QMessageBox::StandardButtons buttons;

private:
    QTimer timer;
};

} // namespace

class OptionsDialogTest : public QObject
{
    Q_OBJECT
private:
    // Fetched again by init() for each case, after the reset, so a case never works with the
    // previous case's store.
    ApplicationSettings *settings = nullptr;

    // Matches both type and object name among all descendants, and returns null after a warning if
    // there is no match.
    template <typename T> static T *find(const QWidget &page, const char *name)
    {
        T *widget = page.findChild<T *>(QLatin1String(name));
        if (!widget)
            qWarning("no widget %s", name);
        return widget;
    }
    // click() runs the connected slots before it returns, so callers can check the store and the
    // signal count on the next line. If Apply raises a warning, it returns only after the box has
    // been closed.
    static void apply(OptionsDialog &page) { find<QPushButton>(page, "applyButton")->click(); }

private slots:
    void init()
    {
        // A fresh config.ini per case; Qt caches settings files per path.
        vexo::test::resetSettings();
        // Static, so it counts on over all cases and data rows: the first run uses options1 under
        // VEXO_HOME, the second options2, and no path is used twice in a process.
        static int serial = 0;
        const QString dir =
            qEnvironmentVariable("VEXO_HOME") + "/options" + QString::number(++serial);
        // The directory must exist and the override must be set before settings() is called below,
        // so that the store is opened at the new place.
        QDir().mkpath(dir);
        setApplicationDirOverride(dir);
        settings = &vexo::test::settings();
    }
    // Runs after a failed case as well, since a failed check only returns from the test function.
    void cleanup() { vexo::test::resetSettings(); }

    void texts_data();
    void texts();
    void ranges_data();
    void ranges();
    void fieldsFromStore();
    void hostModeEnablesOneEditor_data();
    void hostModeEnablesOneEditor();
    void unknownStoredAddressKeepsFirstEntry();
    void applyValidatesHost_data();
    void applyValidatesHost();
    void domainTextKeptInIpMode();
    void applyWithoutChangesStillAnnounces();
    void applyValidatesLinkBase_data();
    void applyValidatesLinkBase();
};

// Each row pairs an object name with the exact text shown. Spacing counts, such as the two spaces
// in "Single file upload  limit".
void OptionsDialogTest::texts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::newRow("groupBox") << "groupBox"
                              << "Server Settings";
    QTest::newRow("groupBox_2") << "groupBox_2"
                                << "File Settings";
    QTest::newRow("label_2") << "label_2"
                             << "TCP Port:";
    QTest::newRow("ipRadioButton") << "ipRadioButton"
                                   << "Use IP Address:";
    QTest::newRow("domainNameRadioButton") << "domainNameRadioButton"
                                           << "Use Domain:";
    QTest::newRow("label_3") << "label_3"
                             << "Single file upload  limit";
    QTest::newRow("label_6") << "label_6"
                             << "KB/S (0-1024),0Without limit";
    QTest::newRow("label_4") << "label_4"
                             << "Single file connections limit";
    QTest::newRow("label_7") << "label_7"
                             << "Count(0-255)";
    QTest::newRow("label_5") << "label_5"
                             << "Single file source limit";
    QTest::newRow("label_8") << "label_8"
                             << "Count(0-255)";
    QTest::newRow("applyButton") << "applyButton"
                                 << "Apply";
}

void OptionsDialogTest::texts()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    OptionsDialog page(vexo::test::settings());
    QCOMPARE(page.windowTitle(), QString("Form"));
    // Looked up as a plain QObject because the rows mix widget kinds; the casts below pick the
    // property that holds the visible text. Radio buttons and push buttons share the
    // QAbstractButton branch.
    QObject *widget = page.findChild<QObject *>(name);
    QVERIFY(widget);
    if (auto *box = qobject_cast<QGroupBox *>(widget))
        QCOMPARE(box->title(), text);
    else if (auto *label = qobject_cast<QLabel *>(widget))
        QCOMPARE(label->text(), text);
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        QCOMPARE(button->text(), text);
    else
        QFAIL("unexpected widget kind");
}

void OptionsDialogTest::ranges_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    // Port 0 is excluded, while the three limits may be 0.
    QTest::newRow("port") << "portSpinBox" << 1 << 65535;
    QTest::newRow("upload") << "singleFileUploadLimitSpinBox" << 0 << 1024;
    QTest::newRow("connections") << "singleFileConnectionsLimitSpinBox" << 0 << 255;
    QTest::newRow("sources") << "singleFileSourceLimitSpinBox" << 0 << 255;
}

void OptionsDialogTest::ranges()
{
    QFETCH(QString, name);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    OptionsDialog page(vexo::test::settings());
    auto *spin = page.findChild<QSpinBox *>(name);
    QVERIFY(spin);
    QCOMPARE(spin->minimum(), minimum);
    QCOMPARE(spin->maximum(), maximum);
    // The port and the limits need no check on "Apply": out-of-range input is clamped.
    spin->setValue(maximum + 1);
    // In the port row 65536 goes in and 65535 must come out.
    QCOMPARE(spin->value(), maximum);
}

void OptionsDialogTest::fieldsFromStore()
{
    // The numbers all differ from each other and from the defaults, so a field wired to the wrong
    // setting, or not filled at all, shows up.
    settings->setHttpPort(8123);
    settings->setSingleFileUploadLimit(512);
    settings->setSingleFileConnectionsLimit(7);
    settings->setSingleFileSourceLimit(9);
    settings->setDomainName("media.example.org");
    OptionsDialog page(vexo::test::settings());
    QCOMPARE(find<QSpinBox>(page, "portSpinBox")->value(), 8123);
    QCOMPARE(find<QSpinBox>(page, "singleFileUploadLimitSpinBox")->value(), 512);
    QCOMPARE(find<QSpinBox>(page, "singleFileConnectionsLimitSpinBox")->value(), 7);
    QCOMPARE(find<QSpinBox>(page, "singleFileSourceLimitSpinBox")->value(), 9);
    QCOMPARE(find<QLineEdit>(page, "domainNameLineEdit")->text(), QString("media.example.org"));
    // Loopback-only runs offer exactly the one reachable address.
    auto *combo = find<QComboBox>(page, "ipComboBox");
    // This count also matters to the address cases below: with a single entry, index 0 is always
    // 127.0.0.1.
    QCOMPARE(combo->count(), 1);
    QCOMPARE(combo->itemText(0), QString("127.0.0.1"));

    // The page reads the store only once.
    settings->setHttpPort(9000);
    QCOMPARE(find<QSpinBox>(page, "portSpinBox")->value(), 8123);
}

void OptionsDialogTest::hostModeEnablesOneEditor_data()
{
    QTest::addColumn<int>("useWhat");
    QTest::addColumn<bool>("ipChecked");
    // 0 selects the IP address; 1 and the otherwise meaningless 5 both select the domain.
    QTest::newRow("ip address") << 0 << true;
    QTest::newRow("domain") << 1 << false;
    QTest::newRow("any other value means domain") << 5 << false;
}

// Checks the state after construction, then clicks the radio button that is off and expects
// everything reversed. In the "domain" row that is the IP button, after which the combo box is
// enabled and the line edit disabled.
void OptionsDialogTest::hostModeEnablesOneEditor()
{
    QFETCH(int, useWhat);
    QFETCH(bool, ipChecked);
    settings->setUseWhat(useWhat);
    OptionsDialog page(vexo::test::settings());
    auto *ip = find<QRadioButton>(page, "ipRadioButton");
    auto *domain = find<QRadioButton>(page, "domainNameRadioButton");
    auto *combo = find<QComboBox>(page, "ipComboBox");
    auto *edit = find<QLineEdit>(page, "domainNameLineEdit");
    QCOMPARE(ip->isChecked(), ipChecked);
    QCOMPARE(domain->isChecked(), !ipChecked);
    QCOMPARE(combo->isEnabled(), ipChecked);
    QCOMPARE(edit->isEnabled(), !ipChecked);

    // The buttons exclude each other and swap the editors.
    (ipChecked ? domain : ip)->click();
    QCOMPARE(ip->isChecked(), !ipChecked);
    QCOMPARE(combo->isEnabled(), !ipChecked);
    QCOMPARE(edit->isEnabled(), ipChecked);
}

void OptionsDialogTest::unknownStoredAddressKeepsFirstEntry()
{
    settings->setUseWhat(0);
    settings->setHttpAddress("10.9.8.7");
    OptionsDialog page(vexo::test::settings());
    auto *combo = find<QComboBox>(page, "ipComboBox");
    QCOMPARE(combo->currentIndex(), 0);
    QSignalSpy changed(&page, &OptionsDialog::settingsChanged);
    apply(page);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(settings->httpAddress(), combo->itemText(0));
}

void OptionsDialogTest::applyValidatesHost_data()
{
    QTest::addColumn<bool>("ipMode");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("alert"); // empty: accepted

    const QStringList none;
    // The valid domain "a.b" does not help here: in IP mode only the address is checked.
    QTest::newRow("no address at all") << true << none << "a.b"
                                       << "IP format error";
    QTest::newRow("address without dotted quad") << true << QStringList{"fe80::1"} << ""
                                                 << "IP format error";
    QTest::newRow("three parts") << true << QStringList{"10.0.0"} << ""
                                 << "IP format error";
    QTest::newRow("plain address") << true << QStringList{"192.168.1.20", "10.0.0.1"} << ""
                                   << "";
    QTest::newRow("quad inside other text") << true << QStringList{"host-10.1.2.3"} << ""
                                            << "";
    QTest::newRow("domain without dot") << false << none << "localhost"
                                        << "Domain Name format error";
    QTest::newRow("empty domain") << false << none << ""
                                  << "Domain Name format error";
    QTest::newRow("domain") << false << none << "media.example.org"
                            << "";
    // The domain check asks for no more than a dot, so even a lone one is accepted while
    // "localhost" is refused.
    QTest::newRow("dot alone") << false << none << "."
                               << "";
}

// Changes every field of the page before Apply. A refused page must then leave all the old values
// in the store, and an accepted one must write all of them except the host field of the other
// mode.
void OptionsDialogTest::applyValidatesHost()
{
    QFETCH(bool, ipMode);
    QFETCH(QStringList, addresses);
    QFETCH(QString, domain);
    QFETCH(QString, alert);

    // 0 is IP mode and 1 is domain mode, so the store starts with the opposite of what the row
    // selects. An accepted page has to flip it, and a refused page has to leave it.
    settings->setUseWhat(ipMode ? 1 : 0); // start from the other mode
    settings->setHttpAddress("1.1.1.1");
    settings->setDomainName("old.example.org");
    OptionsDialog page(vexo::test::settings());
    auto *combo = find<QComboBox>(page, "ipComboBox");
    combo->clear();
    combo->addItems(addresses);
    find<QLineEdit>(page, "domainNameLineEdit")->setText(domain);
    // Clicked after the text is set, which works because setText() also changes a disabled line
    // edit.
    find<QRadioButton>(page, ipMode ? "ipRadioButton" : "domainNameRadioButton")->click();
    find<QSpinBox>(page, "portSpinBox")->setValue(4321);
    find<QSpinBox>(page, "singleFileUploadLimitSpinBox")->setValue(100);
    find<QSpinBox>(page, "singleFileConnectionsLimitSpinBox")->setValue(3);
    find<QSpinBox>(page, "singleFileSourceLimitSpinBox")->setValue(4);

    QSignalSpy changed(&page, &OptionsDialog::settingsChanged);
    // Created for accepted rows too: an unexpected warning is then closed and recorded instead of
    // blocking the run.
    MessageBoxCloser closer;
    apply(page);

    if (!alert.isEmpty()) {
        QCOMPARE(closer.titles, QStringList{"Alert"});
        QCOMPARE(closer.texts, QStringList{alert});
        QCOMPARE(closer.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(changed.count(), 0);
        // Nothing of the rejected page reached the store.
        QCOMPARE(settings->useWhat(), ipMode ? 1 : 0);
        QCOMPARE(settings->httpAddress(), QString("1.1.1.1"));
        QCOMPARE(settings->domainName(), QString("old.example.org"));
        // The defaults of a fresh store, not the 4321, 100, 3 and 4 entered above. Validation
        // therefore has to finish before the first value is written.
        QCOMPARE(settings->httpPort(), quint16(3200));
        QCOMPARE(settings->singleFileUploadLimit(), 0);
        QCOMPARE(settings->singleFileConnectionsLimit(), 20);
        QCOMPARE(settings->singleFileSourceLimit(), 25);
        return;
    }
    QVERIFY(closer.titles.isEmpty());
    QCOMPARE(changed.count(), 1);
    // From here on the row was accepted, and the mode has changed to the one selected on the page.
    QCOMPARE(settings->useWhat(), ipMode ? 0 : 1);
    // Only the host field of the selected mode is written; the other keeps the value it had before
    // the page was built.
    if (ipMode) {
        QCOMPARE(settings->httpAddress(), addresses.first());
        QCOMPARE(settings->domainName(), QString("old.example.org"));
    } else {
        QCOMPARE(settings->domainName(), domain);
        QCOMPARE(settings->httpAddress(), QString("1.1.1.1"));
    }
    QCOMPARE(settings->httpPort(), quint16(4321));
    QCOMPARE(settings->singleFileUploadLimit(), 100);
    QCOMPARE(settings->singleFileConnectionsLimit(), 3);
    QCOMPARE(settings->singleFileSourceLimit(), 4);
}

// A domain typed on the page survives a switch to IP mode and an Apply there, though only in the
// disabled editor. Switching back and applying again is what finally stores it, with no retyping.
void OptionsDialogTest::domainTextKeptInIpMode()
{
    settings->setUseWhat(1);
    OptionsDialog page(vexo::test::settings());
    auto *edit = find<QLineEdit>(page, "domainNameLineEdit");
    edit->setText("video.example.net");
    find<QRadioButton>(page, "ipRadioButton")->click();
    apply(page);
    QCOMPARE(settings->useWhat(), 0);
    QCOMPARE(edit->text(), QString("video.example.net"));
    QVERIFY(!edit->isEnabled());
    QCOMPARE(settings->domainName(), QString()); // IP mode does not store the domain

    find<QRadioButton>(page, "domainNameRadioButton")->click();
    apply(page);
    QCOMPARE(settings->useWhat(), 1);
    QCOMPARE(settings->domainName(), QString("video.example.net"));
}

void OptionsDialogTest::applyWithoutChangesStillAnnounces()
{
    OptionsDialog page(vexo::test::settings());
    QSignalSpy changed(&page, &OptionsDialog::settingsChanged);
    apply(page);
    apply(page);
    // One signal per click: Apply does not compare the page with the store first, so listeners
    // must cope with an announcement that changes nothing.
    QCOMPARE(changed.count(), 2);
    QCOMPARE(settings->httpPort(), quint16(3200));
    QCOMPARE(settings->singleFileConnectionsLimit(), 20);
    QCOMPARE(settings->singleFileSourceLimit(), 25);
    // The address comes from the only entry of the combo box; the other values are the defaults,
    // written back unchanged.
    QCOMPARE(settings->httpAddress(), QString("127.0.0.1"));
}

// In refused rows the "stored" column repeats the old base, because the store must keep it. Each
// kind of error has its own message.
void OptionsDialogTest::applyValidatesLinkBase_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored"); // what the store holds afterwards
    QTest::addColumn<QString>("alert");  // empty: accepted

    // Empty text is valid and clears the stored base, rather than leaving the old one in place.
    QTest::newRow("empty: links name this server") << ""
                                                   << ""
                                                   << "";
    // Surrounding spaces are cut off before storing, while the trailing slash stays.
    QTest::newRow("public base") << " https://films.example.com/ "
                                 << "https://films.example.com/"
                                 << "";
    QTest::newRow("other scheme")
        << "ftp://films.example.com"
        << "http://old.example"
        << "Link base format error: it must start with http:// or https://";
    // Scheme and host are fine here, so the query alone causes the refusal.
    QTest::newRow("query") << "https://films.example.com/?x=1"
                           << "http://old.example"
                           << "Link base format error: it must not carry a query (\"?...\")";
    // This text passes the scheme rule and fails only because nothing follows the slashes.
    QTest::newRow("no host") << "https://"
                             << "http://old.example"
                             << "Link base format error: it names no host";
}

void OptionsDialogTest::applyValidatesLinkBase()
{
    QFETCH(QString, text);
    QFETCH(QString, stored);
    QFETCH(QString, alert);
    settings->setLinkBase("http://old.example");
    OptionsDialog page(vexo::test::settings());
    // Confirms that the page has loaded the old base, so a later match with "stored" is not due to
    // a field that was empty from the start.
    QCOMPARE(find<QLineEdit>(page, "linkBaseLineEdit")->text(), QString("http://old.example"));
    find<QLineEdit>(page, "linkBaseLineEdit")->setText(text);
    // The port serves as a marker for the rest of the page: it becomes 4321 only if the whole page
    // was accepted.
    find<QSpinBox>(page, "portSpinBox")->setValue(4321);

    QSignalSpy changed(&page, &OptionsDialog::settingsChanged);
    MessageBoxCloser closer;
    apply(page);

    // An accepted base must raise no box at all, a refused one exactly one box with the expected
    // text.
    QCOMPARE(closer.texts, alert.isEmpty() ? QStringList() : QStringList{alert});
    QCOMPARE(changed.count(), alert.isEmpty() ? 1 : 0);
    QCOMPARE(settings->linkBase(), stored);
    // A rejected base keeps the rest of the page out of the store too.
    QCOMPARE(settings->httpPort(), quint16(alert.isEmpty() ? 4321 : 3200));
}

VEXO_TEST_MAIN(OptionsDialogTest)
#include "OptionsDialogTest.moc"
