/*
 * Edits the server's address, port and link base and the limits for single files. The constructor
 * copies the settings into the controls once, and nothing is written back until Apply.
 * applyClicked() checks the link base and then the chosen kind of address before its first write,
 * so a refused entry leaves all settings as they were. After the last write it emits
 * settingsChanged(). radioToggled() keeps only the field of the chosen address kind editable.
 */
#include "window/settings/OptionsDialog.h"

#include "common/AppPaths.h"
#include "settings/ApplicationSettings.h"
#include "settings/OptionsTable.h"
#include "settings/PublicBaseUrl.h"

#include <QComboBox>
#include <QGridLayout>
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
#include <QVBoxLayout>

#include <tuple>

namespace {

template <typename T> T *child(QWidget *parent, const char *name)
{
    // The parent owns the widget and deletes it, so callers keep the plain pointer without freeing
    // it. T must be constructible from a parent alone.
    auto *widget = new T(parent);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QLabel *label(QWidget *parent, const char *name, const QString &text)
{
    auto *widget = child<QLabel>(parent, name);
    widget->setText(text);
    return widget;
}

QSpinBox *spinBox(QWidget *parent, const char *name, int maximum)
{
    auto *widget = child<QSpinBox>(parent, name);
    // The range also limits values set by code: with a maximum of 1024, a stored 5000 is shown as
    // 1024, and Apply would then store 1024.
    widget->setRange(0, maximum);
    return widget;
}

} // namespace

// The page's widgets: two group boxes, one below the other, each with a grid of captions
// and fields, and "Apply" at the bottom right of the second. Layouts rather than fixed
// positions, so that every text stays whole in the window's default size in any language.
struct OptionsDialog::Ui
{
    explicit Ui(OptionsDialog *page)
    {
        page->setWindowTitle(tr("Form"));
        auto *pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(12, 25, 12, 12);
        pageLayout->setSpacing(12);

        groupBox = child<QGroupBox>(page, "groupBox");
        groupBox->setTitle(tr("Server Settings"));
        auto *server = new QGridLayout(groupBox);
        label_2 = label(groupBox, "label_2", tr("TCP Port:"));
        portSpinBox = child<QSpinBox>(groupBox, "portSpinBox");
        // Port 0 is excluded here, so a stored 0 would appear as 1.
        portSpinBox->setRange(1, 65535);
        // Both radio buttons are children of this group box, which makes them exclude each other.
        // Giving them different parents would allow both to be checked.
        ipRadioButton = child<QRadioButton>(groupBox, "ipRadioButton");
        ipRadioButton->setText(tr("Use IP Address:"));
        ipComboBox = child<QComboBox>(groupBox, "ipComboBox");
        domainNameRadioButton = child<QRadioButton>(groupBox, "domainNameRadioButton");
        domainNameRadioButton->setText(tr("Use Domain:"));
        domainNameLineEdit = child<QLineEdit>(groupBox, "domainNameLineEdit");
        server->addWidget(label_2, 0, 0);
        server->addWidget(portSpinBox, 0, 1, Qt::AlignLeft);
        server->addWidget(ipRadioButton, 1, 0);
        server->addWidget(ipComboBox, 1, 1);
        server->addWidget(domainNameRadioButton, 2, 0);
        server->addWidget(domainNameLineEdit, 2, 1);
        linkBaseLabel = label(groupBox, "linkBaseLabel", tr("Public link base:"));
        linkBaseLineEdit = child<QLineEdit>(groupBox, "linkBaseLineEdit");
        linkBaseLineEdit->setPlaceholderText(tr("empty: links name this server"));
        server->addWidget(linkBaseLabel, 3, 0);
        server->addWidget(linkBaseLineEdit, 3, 1);
        // Spare width goes to the fields, so the address, domain and link base grow with the
        // window. The port box is aligned left and keeps its own width.
        server->setColumnStretch(1, 1);
        pageLayout->addWidget(groupBox);

        groupBox_2 = child<QGroupBox>(page, "groupBox_2");
        groupBox_2->setTitle(tr("File Settings"));
        auto *files = new QGridLayout(groupBox_2);
        label_3 = label(groupBox_2, "label_3", tr("Single file upload  limit"));
        singleFileUploadLimitSpinBox = spinBox(groupBox_2, "singleFileUploadLimitSpinBox", 1024);
        label_6 = label(groupBox_2, "label_6", tr("KB/S (0-1024),0Without limit"));
        label_4 = label(groupBox_2, "label_4", tr("Single file connections limit"));
        singleFileConnectionsLimitSpinBox =
            spinBox(groupBox_2, "singleFileConnectionsLimitSpinBox", 255);
        label_7 = label(groupBox_2, "label_7", tr("Count(0-255)"));
        label_5 = label(groupBox_2, "label_5", tr("Single file source limit"));
        singleFileSourceLimitSpinBox = spinBox(groupBox_2, "singleFileSourceLimitSpinBox", 255);
        label_8 = label(groupBox_2, "label_8", tr("Count(0-255)"));
        applyButton = child<QPushButton>(groupBox_2, "applyButton");
        applyButton->setText(tr("Apply"));
        // Each entry is one row: caption, field, unit. A further limit needs only another entry
        // here, because the loop below counts the rows.
        const std::tuple<QLabel *, QSpinBox *, QLabel *> limits[] = {
            {label_3, singleFileUploadLimitSpinBox, label_6},
            {label_4, singleFileConnectionsLimitSpinBox, label_7},
            {label_5, singleFileSourceLimitSpinBox, label_8},
        };
        int row = 0;
        for (const auto &[caption, field, unit] : limits) {
            files->addWidget(caption, row, 0);
            files->addWidget(field, row, 1);
            files->addWidget(unit, row, 2);
            ++row;
        }
        // The unit column takes the spare width, which keeps the spin boxes narrow and next to
        // their captions.
        files->setColumnStretch(2, 1);
        // After the loop row is 3, one past the three limits in rows 0 to 2, so the button gets a
        // line of its own across all three columns.
        files->addWidget(applyButton, row, 0, 1, 3, Qt::AlignRight);
        pageLayout->addWidget(groupBox_2);
        pageLayout->addStretch();
    }

    QGroupBox *groupBox;
    QLabel *label_2;
    QSpinBox *portSpinBox;
    QRadioButton *ipRadioButton;
    QComboBox *ipComboBox;
    QRadioButton *domainNameRadioButton;
    QLineEdit *domainNameLineEdit;
    QLabel *linkBaseLabel;
    QLineEdit *linkBaseLineEdit;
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

OptionsDialog::OptionsDialog(ApplicationSettings &settings, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui>(this)), settings(settings)
{
    connect(ui->applyButton, &QPushButton::clicked, this, &OptionsDialog::applyClicked);
    // Connected before a button is checked below: that first check emits toggled(), and
    // radioToggled() then sets which address field is enabled. Connected later, both fields would
    // start enabled.
    connect(ui->ipRadioButton, &QRadioButton::toggled, this, &OptionsDialog::radioToggled);
    connect(ui->domainNameRadioButton, &QRadioButton::toggled, this, &OptionsDialog::radioToggled);

    ui->portSpinBox->setValue(settings.httpPort());
    ui->singleFileUploadLimitSpinBox->setValue(settings.singleFileUploadLimit());
    ui->singleFileConnectionsLimitSpinBox->setValue(settings.singleFileConnectionsLimit());
    ui->singleFileSourceLimitSpinBox->setValue(settings.singleFileSourceLimit());
    ui->domainNameLineEdit->setText(settings.domainName());
    ui->linkBaseLineEdit->setText(settings.linkBase());

    // The list has to be filled before the stored address is looked up in it.
    ui->ipComboBox->addItems(hostIPv4Addresses());

    // Any value other than 0 counts as the domain choice; Apply itself writes only 0 or 1.
    if (settings.useWhat() != 0) {
        ui->domainNameRadioButton->setChecked(true);
    } else {
        ui->ipRadioButton->setChecked(true);
        // findText() gives -1 when the stored address is not in the list. The box then stays on
        // its first entry, and the next Apply in this mode stores that entry instead.
        const int stored = ui->ipComboBox->findText(settings.httpAddress(), Qt::MatchExactly);
        if (stored >= 0)
            ui->ipComboBox->setCurrentIndex(stored);
    }
}

// Placed here because deleting Ui through unique_ptr needs its full definition; the widgets
// themselves are deleted by their parents.
OptionsDialog::~OptionsDialog() = default;

void OptionsDialog::applyClicked()
{
    // A public base in front of the servers, or nothing: links then name this server.
    const QString linkBase = ui->linkBaseLineEdit->text().trimmed();
    // An empty base is a valid choice and skips the check. It is still stored further down, which
    // clears a base set earlier.
    if (!linkBase.isEmpty()) {
        const PublicBaseUrl base = PublicBaseUrl::parse(linkBase);
        if (!base.isValid()) {
            QMessageBox::warning(this, tr("Alert"),
                                 tr("Link base format error: %1").arg(base.error()),
                                 QMessageBox::Ok);
            return;
        }
    }
    // Only the chosen kind of address is checked and stored. The text in the other field is
    // neither refused nor saved, so its setting keeps the earlier value.
    if (ui->ipRadioButton->isChecked()) {
        const QString address = ui->ipComboBox->currentText();
        // An empty refusal means that the address is accepted; otherwise it is the text shown to
        // the operator.
        const QString refusal = addressRefusal(address);
        if (!refusal.isEmpty()) {
            QMessageBox::warning(this, tr("Alert"), refusal, QMessageBox::Ok);
            return;
        }
        settings.setUseWhat(0);
        settings.setHttpAddress(address);
    } else {
        const QString domain = ui->domainNameLineEdit->text();
        const QString refusal = domainRefusal(domain);
        if (!refusal.isEmpty()) {
            QMessageBox::warning(this, tr("Alert"), refusal, QMessageBox::Ok);
            return;
        }
        settings.setUseWhat(1);
        settings.setDomainName(domain);
    }
    // The spin box allows only 1 to 65535, so the cast to 16 bits loses nothing.
    settings.setHttpPort(quint16(ui->portSpinBox->value()));
    settings.setLinkBase(linkBase);

    const int uploadLimit = ui->singleFileUploadLimitSpinBox->value();
    const int connectionsLimit = ui->singleFileConnectionsLimitSpinBox->value();
    const int sourceLimit = ui->singleFileSourceLimitSpinBox->value();
    settings.setSingleFileUploadLimit(uploadLimit);
    settings.setSingleFileConnectionsLimit(connectionsLimit);
    settings.setSingleFileSourceLimit(sourceLimit);

    // Sent once per successful Apply, even when no value differs from before, and after the last
    // setter, so a directly connected receiver sees the complete set.
    emit settingsChanged();
}

void OptionsDialog::radioToggled(bool checked)
{
    // Switching the choice makes both buttons emit toggled(), one with false and one with true.
    // Acting only on true handles each switch once.
    if (!checked)
        return;
    // sender() identifies the button that was just checked; a call from elsewhere matches neither
    // branch and changes nothing.
    if (sender() == ui->ipRadioButton) {
        ui->ipComboBox->setEnabled(true);
        ui->domainNameLineEdit->setEnabled(false);
    } else if (sender() == ui->domainNameRadioButton) {
        ui->ipComboBox->setEnabled(false);
        ui->domainNameLineEdit->setEnabled(true);
    }
}
