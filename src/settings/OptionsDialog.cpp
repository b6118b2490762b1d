/*
 * Shows the options for HTTP links and per-file limits and stores them when Apply is clicked. Ui
 * builds the widgets and the constructor fills them from the settings object; after that, edits
 * live only in the widgets until applyClicked checks the chosen kind of link, writes the values
 * through the setters and emits settingsChanged. Two radio buttons choose between an address of
 * this host and a domain name, and radioToggled enables the matching field. The signals must be
 * connected before the constructor checks a radio button, because that first check sets the
 * enabled state.
 */
#include "settings/OptionsDialog.h"

#include "common/AppPaths.h"
#include "settings/ApplicationSettings.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHostAddress>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>

namespace {

// The IPv4 addresses offered for HTTP links: those of this host's own name, in the order
// the resolver gives them. In loopback-only mode the host name is not resolved at all (it
// may go to a DNS server); the only reachable address then is 127.0.0.1.
QStringList hostIPv4Addresses()
{
    if (loopbackOnly())
        return {QStringLiteral("127.0.0.1")};
    QStringList result;
    // fromName blocks until the lookup ends, so building the page waits for it. A failed lookup
    // gives no addresses and leaves the combo box empty.
    const auto addresses = QHostInfo::fromName(QHostInfo::localHostName()).addresses();
    for (const QHostAddress &address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            result.append(address.toString());
    }
    return result;
}

// A dotted quad anywhere in the text.
const QRegularExpression &dottedQuad()
{
    static const QRegularExpression pattern(
        QStringLiteral("(2[5][0-5]|2[0-4]\\d|1\\d{2}|\\d{1,2})\\.(25[0-5]|2[0-4]\\d|1\\d{2}|\\d{"
                       "1,2})\\.(25[0-5]|2[0-4]\\d|1\\d{2}|\\d{1,2})\\.(25[0-5]|2[0-4]\\d|1\\d{2}|"
                       "\\d{1,2})"));
    return pattern;
}

// The parent owns the new widget, so nothing here deletes it. The geometry is relative to that
// parent, which is why the rows of both group boxes start at 20, 30.
template <typename T> T *child(QWidget *parent, const char *name, const QRect &geometry)
{
    auto *widget = new T(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(geometry);
    return widget;
}

QLabel *label(QWidget *parent, const char *name, const QString &text, const QRect &geometry)
{
    auto *widget = child<QLabel>(parent, name, geometry);
    widget->setText(text);
    return widget;
}

// The minimum is 0 because the page offers 0 as a limit. setValue clamps to the range: a stored
// 5000 shows as 1024 in a box with that maximum, and the next Apply stores 1024.
QSpinBox *spinBox(QWidget *parent, const char *name, int maximum, const QRect &geometry)
{
    auto *widget = child<QSpinBox>(parent, name, geometry);
    widget->setRange(0, maximum);
    return widget;
}

} // namespace

// The page's widgets, laid out at fixed positions like a designer form.
struct OptionsDialog::Ui
{
    explicit Ui(OptionsDialog *page)
    {
        page->setWindowTitle(tr("Form"));
        page->resize(600, 420);

        groupBox = child<QGroupBox>(page, "groupBox", QRect(20, 30, 560, 140));
        groupBox->setTitle(tr("Server Settings"));
        label_2 = label(groupBox, "label_2", tr("TCP Port:"), QRect(20, 30, 150, 24));
        portSpinBox = child<QSpinBox>(groupBox, "portSpinBox", QRect(180, 30, 100, 24));
        // Starts at 1, unlike spinBox(), and ends at the largest quint16, so the cast in
        // applyClicked loses nothing.
        portSpinBox->setRange(1, 65535);
        // Both radio buttons have groupBox as their parent, and Qt makes sibling radio buttons
        // exclusive. With different parents both could be checked at once, and applyClicked would
        // then take the address.
        ipRadioButton = child<QRadioButton>(groupBox, "ipRadioButton", QRect(20, 64, 150, 24));
        ipRadioButton->setText(tr("Use IP Address:"));
        ipComboBox = child<QComboBox>(groupBox, "ipComboBox", QRect(180, 64, 220, 24));
        domainNameRadioButton =
            child<QRadioButton>(groupBox, "domainNameRadioButton", QRect(20, 98, 150, 24));
        domainNameRadioButton->setText(tr("Use Domain:"));
        domainNameLineEdit =
            child<QLineEdit>(groupBox, "domainNameLineEdit", QRect(180, 98, 220, 24));

        groupBox_2 = child<QGroupBox>(page, "groupBox_2", QRect(20, 190, 560, 180));
        groupBox_2->setTitle(tr("File Settings"));
        label_3 =
            label(groupBox_2, "label_3", tr("Single file upload  limit"), QRect(20, 30, 200, 24));
        // The maxima 1024 and 255 are repeated in the labels beside the boxes and in the checks of
        // optionRows(), so a change here must be made there too.
        singleFileUploadLimitSpinBox =
            spinBox(groupBox_2, "singleFileUploadLimitSpinBox", 1024, QRect(230, 30, 80, 24));
        label_6 = label(groupBox_2, "label_6", tr("KB/S (0-1024),0Without limit"),
                        QRect(320, 30, 230, 24));
        label_4 = label(groupBox_2, "label_4", tr("Single file connections limit"),
                        QRect(20, 64, 200, 24));
        singleFileConnectionsLimitSpinBox =
            spinBox(groupBox_2, "singleFileConnectionsLimitSpinBox", 255, QRect(230, 64, 80, 24));
        label_7 = label(groupBox_2, "label_7", tr("Count(0-255)"), QRect(320, 64, 230, 24));
        label_5 =
            label(groupBox_2, "label_5", tr("Single file source limit"), QRect(20, 98, 200, 24));
        singleFileSourceLimitSpinBox =
            spinBox(groupBox_2, "singleFileSourceLimitSpinBox", 255, QRect(230, 98, 80, 24));
        label_8 = label(groupBox_2, "label_8", tr("Count(0-255)"), QRect(320, 98, 230, 24));
        applyButton = child<QPushButton>(groupBox_2, "applyButton", QRect(440, 136, 100, 30));
        applyButton->setText(tr("Apply"));
    }

    // Plain pointers: the widgets belong to their Qt parents and are deleted with the page, not
    // with this struct.
    QGroupBox *groupBox;
    QLabel *label_2;
    QSpinBox *portSpinBox;
    QRadioButton *ipRadioButton;
    QComboBox *ipComboBox;
    QRadioButton *domainNameRadioButton;
    QLineEdit *domainNameLineEdit;
    QGroupBox *groupBox_2;
    QLabel *label_3;
    QSpinBox *singleFileUploadLimitSpinBox;
    QLabel *label_6;
    QLabel *label_4;
    QSpinBox *singleFileConnectionsLimitSpinBox;
    QLabel *label_7;
    QLabel *label_5;
    QSpinBox *singleFileSourceLimitSpinBox;
    QLabel *label_8;
    QPushButton *applyButton;
};

OptionsDialog::OptionsDialog(QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui>(this)), settings(ApplicationSettings::instance())
{
    connect(ui->applyButton, &QPushButton::clicked, this, &OptionsDialog::applyClicked);
    connect(ui->ipRadioButton, &QRadioButton::toggled, this, &OptionsDialog::radioToggled);
    connect(ui->domainNameRadioButton, &QRadioButton::toggled, this, &OptionsDialog::radioToggled);

    ui->portSpinBox->setValue(settings->httpPort());
    ui->singleFileUploadLimitSpinBox->setValue(settings->singleFileUploadLimit());
    ui->singleFileConnectionsLimitSpinBox->setValue(settings->singleFileConnectionsLimit());
    ui->singleFileSourceLimitSpinBox->setValue(settings->singleFileSourceLimit());
    ui->domainNameLineEdit->setText(settings->domainName());

    ui->ipComboBox->addItems(hostIPv4Addresses());

    // Both buttons start unchecked, so checking one here emits toggled, and radioToggled disables
    // the field of the other.
    if (settings->useWhat() != 0) {
        ui->domainNameRadioButton->setChecked(true);
    } else {
        ui->ipRadioButton->setChecked(true);
        // findText gives -1 when the stored address is no longer one of this host's. The first
        // address then stays selected, and Apply would store that one.
        const int stored = ui->ipComboBox->findText(settings->httpAddress(), Qt::MatchExactly);
        if (stored >= 0)
            ui->ipComboBox->setCurrentIndex(stored);
    }
}

// Defined here because Ui is a complete type only in this file, and deleting it needs the complete
// type.
OptionsDialog::~OptionsDialog() = default;

// Only the chosen kind of link is checked and stored; the other field's stored value stays as it
// was. Both refusals return before the first setter, so a bad address or domain leaves the port
// and the limits unsaved too.
void OptionsDialog::applyClicked()
{
    if (ui->ipRadioButton->isChecked()) {
        const QString address = ui->ipComboBox->currentText();
        // The combo box is not editable, so its text is an address from the resolver or, when the
        // list is empty, an empty text, which is refused here.
        if (!address.contains(dottedQuad())) {
            QMessageBox::warning(this, tr("Alert"), tr("IP format error"), QMessageBox::Ok);
            return;
        }
        settings->setUseWhat(0);
        settings->setHttpAddress(address);
    } else {
        const QString domain = ui->domainNameLineEdit->text();
        // One dot is enough: films.example.com passes and localhost is refused.
        if (!domain.contains(QLatin1Char('.'))) {
            QMessageBox::warning(this, tr("Alert"), tr("Domain Name format error"),
                                 QMessageBox::Ok);
            return;
        }
        settings->setUseWhat(1);
        settings->setDomainName(domain);
    }
    settings->setHttpPort(quint16(ui->portSpinBox->value()));

    const int uploadLimit = ui->singleFileUploadLimitSpinBox->value();
    const int connectionsLimit = ui->singleFileConnectionsLimitSpinBox->value();
    const int sourceLimit = ui->singleFileSourceLimitSpinBox->value();
    settings->setSingleFileUploadLimit(uploadLimit);
    settings->setSingleFileConnectionsLimit(connectionsLimit);
    settings->setSingleFileSourceLimit(sourceLimit);

    // Emitted after the last setter, so that a receiver reading the settings finds all the new
    // values. It is sent on each accepted Apply, even when no value differs.
    emit settingsChanged();
}

void OptionsDialog::radioToggled(bool checked)
{
    // A switch emits toggled twice, once for the button that goes off. The button that comes on
    // sets both fields, so the other signal is ignored.
    if (!checked)
        return;
    // sender() is set only while a signal is being delivered; a direct call of this slot would
    // match neither button and change nothing.
    if (sender() == ui->ipRadioButton) {
        ui->ipComboBox->setEnabled(true);
        ui->domainNameLineEdit->setEnabled(false);
    } else if (sender() == ui->domainNameRadioButton) {
        ui->ipComboBox->setEnabled(false);
        ui->domainNameLineEdit->setEnabled(true);
    }
}
