/*
 * Collects a directory and four optional advertisement texts and asks for a publication. The
 * constructor splits the stored comment into the four fields, browseDir() records the directory
 * and unlocks Ok, and okClicked() joins the fields again, stores them and emits newPublic().
 * Reading and writing both go through Ui::adFields(), so the order of the parts is fixed in one
 * place. The last directory is shared by all pages of the process, while the chosen one belongs to
 * its page.
 */
#include "window/publish/NewPublicDialog.h"

#include "settings/ApplicationSettings.h"
#include "window/publish/FormChild.h"

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>

namespace {

// Where the directory chooser opens: the directory chosen last by any new-publication page
// of this process.
QString &lastDirectory()
{
    // Made on first use and returned by reference, so browseDir() can assign to it. It is not
    // stored, so each start of the program begins at "/" again.
    static QString directory = QStringLiteral("/");
    return directory;
}

const QChar adSeparator = QLatin1Char(';');
// Used both as the size of the field array and as the number of parts a stored comment must have,
// so the two cannot drift apart.
constexpr int adFieldCount = 4;

QLabel *label(QWidget *parent, const char *name, const QString &text)
{
    auto *widget = formChild<QLabel>(parent, name);
    widget->setText(text);
    return widget;
}

} // namespace

struct NewPublicDialog::Ui
{
    explicit Ui(NewPublicDialog *page)
    {
        page->setWindowTitle(tr("Form"));
        page->resize(481, 315);

        groupBox = formChild<QGroupBox>(page, "groupBox");
        groupBox->setTitle(tr("New public Directory"));
        gridLayout = new QGridLayout(groupBox);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));

        gridLayout->addWidget(label(groupBox, "label", tr("Public directory:")), 0, 0);
        lineEdit = formChild<QLineEdit>(groupBox, "lineEdit");
        // Read-only, so the path can come only from the chooser and the text shown always agrees
        // with chosenDirectory.
        lineEdit->setReadOnly(true);
        gridLayout->addWidget(lineEdit, 0, 1);
        browseButton = formChild<QPushButton>(groupBox, "browseButton");
        browseButton->setText(tr("Browse..."));
        gridLayout->addWidget(browseButton, 0, 2);

        gridLayout_2 = new QGridLayout;
        gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
        // Spans all three columns of the outer grid. As a grid of its own, the advertisement rows
        // get column widths independent of the directory row above.
        gridLayout->addLayout(gridLayout_2, 1, 0, 1, 3);
        startAdLineEdit = adRow(0, "label_2", tr("Start AD:"), "startAdLineEdit", "label_6");
        bufferAdLineEdit = adRow(1, "label_3", tr("Buffer AD:"), "bufferAdLineEdit", "label_7");
        pauseAdLineEdit = adRow(2, "label_4", tr("Pause AD:"), "pauseAdLineEdit", "label_8");
        stopAdLineEdit = adRow(3, "label_5", tr("Stop AD:"), "stopAdLineEdit", "label_9");

        okButton = formChild<QPushButton>(page, "okButton");
        okButton->setText(tr("Ok"));

        auto *buttonRow = new QHBoxLayout;
        buttonRow->addStretch();
        buttonRow->addWidget(okButton);
        auto *pageLayout = new QVBoxLayout(page);
        pageLayout->addWidget(groupBox);
        pageLayout->addLayout(buttonRow);
        pageLayout->addStretch();
    }

    // One advertisement row of gridLayout_2: caption, editable address, "(Optional)".
    QLineEdit *adRow(int row, const char *captionName, const QString &caption, const char *editName,
                     const char *optionalName)
    {
        // The widgets are children of the group box, not of the layout, because a layout only
        // arranges widgets and cannot be their parent.
        gridLayout_2->addWidget(label(groupBox, captionName, caption), row, 0);
        auto *edit = formChild<QLineEdit>(groupBox, editName);
        gridLayout_2->addWidget(edit, row, 1);
        gridLayout_2->addWidget(label(groupBox, optionalName, tr("(Optional)")), row, 2);
        return edit;
    }

    // In the order of their parts in the "Comment" setting.
    std::array<QLineEdit *, adFieldCount> adFields() const
    {
        return {startAdLineEdit, bufferAdLineEdit, pauseAdLineEdit, stopAdLineEdit};
    }

    QGroupBox *groupBox;
    QGridLayout *gridLayout;
    QLineEdit *lineEdit;
    QPushButton *browseButton;
    QGridLayout *gridLayout_2;
    QLineEdit *startAdLineEdit;
    QLineEdit *bufferAdLineEdit;
    QLineEdit *pauseAdLineEdit;
    QLineEdit *stopAdLineEdit;
    QPushButton *okButton;
};

NewPublicDialog::NewPublicDialog(ApplicationSettings &settings, QWidget *parent)
    : QWidget(parent), settings(settings), ui(std::make_unique<Ui>(this))
{
    connect(ui->browseButton, &QPushButton::clicked, this, &NewPublicDialog::browseDir);
    connect(ui->okButton, &QPushButton::clicked, this, &NewPublicDialog::okClicked);
    // Stays disabled until browseDir() accepts a directory; nothing disables it again afterwards.
    ui->okButton->setEnabled(false);

    // A comment that is not exactly four parts was not written by this page: leave the
    // fields empty rather than guess which part is which.
    const QStringList parts = settings.comment().split(adSeparator, Qt::KeepEmptyParts);
    // Empty parts are kept by the split, so "a;;c;" gives "a", "", "c" and "" and fills the first
    // and third fields. An empty comment gives a single part and leaves all four fields blank.
    if (parts.size() == adFieldCount) {
        const auto fields = ui->adFields();
        for (int i = 0; i < adFieldCount; ++i)
            fields[i]->setText(parts.at(i));
    }
}

NewPublicDialog::~NewPublicDialog() = default;

void NewPublicDialog::browseDir()
{
    const QString chosen = QFileDialog::getExistingDirectory(this, tr("Directory"), lastDirectory(),
                                                             QFileDialog::ShowDirsOnly);
    // A cancelled chooser returns an empty string; the directory chosen earlier and the state of
    // Ok then stay as they were.
    if (chosen.isEmpty())
        return;
    // The chooser's own form with forward slashes is kept for its next opening, while the page
    // shows and emits the native form: on Windows "D:/movies" becomes "D:\movies".
    lastDirectory() = chosen;
    chosenDirectory = QDir::toNativeSeparators(chosen);
    ui->lineEdit->setText(chosenDirectory);
    ui->okButton->setEnabled(true);
}

void NewPublicDialog::okClicked()
{
    // "Ok" is disabled until a directory is chosen; an empty path would publish whatever
    // the working directory happens to be.
    if (chosenDirectory.isEmpty())
        return;
    QStringList parts;
    for (const QLineEdit *field : ui->adFields())
        parts.append(field->text());
    // Empty fields stay as empty parts: the text always has four parts.
    const QString AD = parts.join(adSeparator);
    // Stored before the signal goes out, so a directly connected receiver that starts publishing
    // finds the new comment in the settings.
    settings.setComment(AD);
    emit newPublic(chosenDirectory, AD);
}
