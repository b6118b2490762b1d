/*
 * Shows two read-only links in a grid, each with a button that copies it. Ui creates and places
 * the widgets, the constructor connects each button to its slot, and the slots read the text back
 * from the line edits. The fields are thus the only place where the links are kept.
 */
#include "window/publish/FileShareWidget.h"

#include "window/publish/FormChild.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

QLineEdit *linkEdit(QWidget *parent, const char *name)
{
    auto *edit = formChild<QLineEdit>(parent, name);
    edit->setReadOnly(true);
    return edit;
}

void copyToClipboard(const QLineEdit *edit)
{
    // Clipboard mode is the one that an explicit paste uses; on X11 the separate mouse selection
    // is left alone.
    QApplication::clipboard()->setText(edit->text(), QClipboard::Clipboard);
}

} // namespace

struct FileShareWidget::Ui
{
    explicit Ui(FileShareWidget *widget)
    {
        widget->setWindowTitle(tr("Form"));
        widget->resize(430, 51);

        gridLayout = new QGridLayout(widget);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        gridLayout->setSpacing(5);
        gridLayout->setContentsMargins(0, 0, 0, 0);

        label = formChild<QLabel>(widget, "label");
        label->setText(tr("HTTP Link:"));
        p2pLineEdit = linkEdit(widget, "p2pLineEdit");
        p2pPushButton = formChild<QPushButton>(widget, "p2pPushButton");
        p2pPushButton->setText(tr("Copy Link"));
        label_2 = formChild<QLabel>(widget, "label_2");
        label_2->setText(tr("VEXO Link:"));
        // Named after the magnet link it once showed; it holds the VEXO link.
        magnetLineEdit = linkEdit(widget, "magnetLineEdit");
        magnetPushButton = formChild<QPushButton>(widget, "magnetPushButton");
        magnetPushButton->setText(tr("Copy Link"));

        // Column 1 stays empty.
        gridLayout->addWidget(label, 0, 0);
        // The fields sit in column 2 and the buttons in column 3 of both rows, so the two links
        // line up although their captions differ in width.
        gridLayout->addWidget(p2pLineEdit, 0, 2);
        gridLayout->addWidget(p2pPushButton, 0, 3);
        gridLayout->addWidget(label_2, 1, 0);
        gridLayout->addWidget(magnetLineEdit, 1, 2);
        gridLayout->addWidget(magnetPushButton, 1, 3);
    }

    QGridLayout *gridLayout;
    QLabel *label;
    QLineEdit *p2pLineEdit;
    QPushButton *p2pPushButton;
    QLabel *label_2;
    QLineEdit *magnetLineEdit;
    QPushButton *magnetPushButton;
};

FileShareWidget::FileShareWidget(QWidget *parent) : QWidget(parent), ui(std::make_unique<Ui>(this))
{
    connect(ui->p2pPushButton, &QPushButton::clicked, this, &FileShareWidget::copyP2pLink);
    connect(ui->magnetPushButton, &QPushButton::clicked, this, &FileShareWidget::copyMagnet);
}

// Ui is complete only in this source file, so the unique_ptr that deletes it needs the destructor
// here.
FileShareWidget::~FileShareWidget() = default;

void FileShareWidget::setLinks(const QString &httpLink, const QString &vexoLink)
{
    ui->p2pLineEdit->setText(httpLink);
    // setText() leaves the cursor at the end, which would scroll a long link to its tail. Moving
    // it to 0 brings the start into view.
    ui->p2pLineEdit->setCursorPosition(0);
    ui->magnetLineEdit->setText(vexoLink);
    ui->magnetLineEdit->setCursorPosition(0);
}

void FileShareWidget::copyP2pLink()
{
    copyToClipboard(ui->p2pLineEdit);
}

void FileShareWidget::copyMagnet()
{
    // This field holds the VEXO link, so that is what gets copied despite the slot's name.
    copyToClipboard(ui->magnetLineEdit);
}
