/*
 * Builds a fixed-position form for a link format and an optional time range, and turns it into
 * settings when Ok is clicked. The nested Ui struct creates the controls, and the page then
 * connects the button. okClicked() writes the settings first and emits exportLinks() last, so a
 * directly connected receiver already reads the new values. The signal carries no arguments: the
 * settings are the way the choice travels.
 */
#include "window/publish/ExportLinksDialog.h"

#include "publish/ShareLinks.h"
#include "settings/ApplicationSettings.h"
#include "window/publish/FormChild.h"

#include <QDate>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTime>

namespace {

QDateTimeEdit *dateTimeEdit(QWidget *parent, const char *name, const QTime &time,
                            const QRect &geometry)
{
    auto *edit = formChild<QDateTimeEdit>(parent, name, geometry);
    edit->setCalendarPopup(true);
    // Seconds shown: the end of a day is 23:59:59 and both bounds are inclusive.
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The date is read once, while the page is built. A page kept open past midnight still
    // proposes the day on which it was created.
    edit->setDateTime(QDateTime(QDate::currentDate(), time));
    return edit;
}

} // namespace

// The page's widgets, laid out at fixed positions like a designer form.
struct ExportLinksDialog::Ui
{
    explicit Ui(ExportLinksDialog *page)
    {
        page->setWindowTitle(tr("Form"));
        page->resize(535, 476);

        groupBox = formChild<QGroupBox>(page, "groupBox", QRect(30, 20, 475, 150));
        groupBox->setTitle(tr("Choose export format"));
        httpRadioButton =
            formChild<QRadioButton>(groupBox, "httpRadioButton", QRect(30, 30, 400, 24));
        httpRadioButton->setText(tr("HTTP:// Format"));
        // Radio buttons with the same parent exclude each other, so checking this one at the start
        // means that exactly one format is chosen from then on.
        httpRadioButton->setChecked(true);
        magnetRadioButton =
            formChild<QRadioButton>(groupBox, "magnetRadioButton", QRect(30, 68, 400, 24));
        magnetRadioButton->setText(tr("Magnet Format"));
        vexoRadioButton =
            formChild<QRadioButton>(groupBox, "vexoRadioButton", QRect(30, 106, 400, 24));
        vexoRadioButton->setText(tr("VEXO:// Format"));

        timeRangeGroupBox =
            formChild<QGroupBox>(page, "timeRangeGroupBox", QRect(30, 190, 475, 120));
        timeRangeGroupBox->setTitle(tr("Export By Time Range"));
        timeRangeGroupBox->setCheckable(true);
        // An unchecked group box disables its children, so both time fields stay greyed out until
        // the operator ticks the box.
        timeRangeGroupBox->setChecked(false);
        label = formChild<QLabel>(timeRangeGroupBox, "label", QRect(30, 35, 100, 24));
        label->setText(tr("Start Time:"));
        startDateTimeEdit = dateTimeEdit(timeRangeGroupBox, "startDateTimeEdit", QTime(0, 0, 0),
                                         QRect(140, 35, 220, 24));
        label_2 = formChild<QLabel>(timeRangeGroupBox, "label_2", QRect(30, 75, 100, 24));
        label_2->setText(tr("End Time:"));
        endDateTimeEdit = dateTimeEdit(timeRangeGroupBox, "endDateTimeEdit", QTime(23, 59, 59),
                                       QRect(140, 75, 220, 24));

        okButton = formChild<QPushButton>(page, "okButton", QRect(405, 330, 100, 30));
        okButton->setText(tr("Ok"));
    }

    QGroupBox *groupBox;
    QRadioButton *httpRadioButton;
    QRadioButton *magnetRadioButton;
    QRadioButton *vexoRadioButton;
    QGroupBox *timeRangeGroupBox;
    QLabel *label;
    QDateTimeEdit *startDateTimeEdit;
    QLabel *label_2;
    QDateTimeEdit *endDateTimeEdit;
    QPushButton *okButton;
};

ExportLinksDialog::ExportLinksDialog(ApplicationSettings &settings, QWidget *parent)
    : QWidget(parent), settings(settings), ui(std::make_unique<Ui>(this))
{
    connect(ui->okButton, &QPushButton::clicked, this, &ExportLinksDialog::okClicked);
}

// Defined here because unique_ptr needs the complete Ui type to delete it. Only the struct of
// pointers goes with it; the widgets belong to their Qt parents.
ExportLinksDialog::~ExportLinksDialog() = default;

void ExportLinksDialog::okClicked()
{
    LinkForm form = LinkForm::Http;
    if (ui->magnetRadioButton->isChecked())
        form = LinkForm::Magnet;
    else if (ui->vexoRadioButton->isChecked())
        form = LinkForm::Vexo;

    // The enumerator's number is what gets stored, so renumbering LinkForm would change the
    // meaning of choices stored earlier.
    settings.setExportLinksType(int(form));
    settings.setUseTimeRange(ui->timeRangeGroupBox->isChecked());
    // Both bounds are stored even when the range is switched off; the flag set above tells the two
    // cases apart. The text has the form "Tue Mar 5 23:59:59 2024", so it must be read back with
    // Qt::TextDate too.
    settings.setTimeRange({ui->startDateTimeEdit->dateTime().toString(Qt::TextDate),
                           ui->endDateTimeEdit->dateTime().toString(Qt::TextDate)});
    emit exportLinks();
}
