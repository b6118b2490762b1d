/*
 * Builds a page of captioned labels and fills them from the settings store, the time since
 * construction and the traffic figures. Two timers drive it: the slower one starts a traffic
 * refresh and then emits updateStatusInfo, the faster one rewrites only the running time. The
 * receiver of the signal answers through showServerInfo or clearServerInfo. The traffic member
 * links both halves, as timeout refreshes it and showServerInfo reads it.
 */
#include "window/monitor/StatusInfoDialog.h"

#include "models/Formatters.h"
#include "settings/ApplicationSettings.h"
#include "torrent/TorrentManager.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {

// The label is created without a parent; adding it to the grid hands it to the widget that the
// grid lays out, so that widget deletes it. Captions pass no name, while labels whose text changes
// later get an object name.
QLabel *addLabel(QGridLayout *grid, int row, int column, const QString &text,
                 const char *name = nullptr)
{
    auto *label = new QLabel(text);
    if (name)
        label->setObjectName(QLatin1String(name));
    grid->addWidget(label, row, column);
    return label;
}

QGridLayout *groupBox(QWidget *page, QBoxLayout *pageLayout, const char *name, const QString &title)
{
    auto *box = new QGroupBox(title, page);
    box->setObjectName(QLatin1String(name));
    pageLayout->addWidget(box);
    // Constructing the grid with the box as parent installs it as the box's layout, which is what
    // gives later labels their owner.
    return new QGridLayout(box);
}

// The name becomes the object name of the value label, not of the caption.
struct Figure
{
    QString caption;
    const char *name;
};

// A group box with two captioned figures, one per row, and an empty cell after the second
// that takes the room the texts leave.
void twoFigures(QWidget *page, QBoxLayout *pageLayout, const char *name, const QString &title,
                const Figure &first, const Figure &second, QLabel **firstLabel,
                QLabel **secondLabel)
{
    QGridLayout *grid = groupBox(page, pageLayout, name, title);
    addLabel(grid, 0, 0, first.caption);
    *firstLabel = addLabel(grid, 0, 1, QString(), first.name);
    addLabel(grid, 1, 0, second.caption);
    *secondLabel = addLabel(grid, 1, 1, QString(), second.name);
    addLabel(grid, 1, 2, QString());
    grid->setColumnStretch(2, 1);
}

// Narrows a 64-bit rate to int without wrapping: -5 gives 0, and 3000000000 gives 2147483647.
int clampedRate(qint64 bytesPerSecond)
{
    return int(std::clamp<qint64>(bytesPerSecond, 0, std::numeric_limits<int>::max()));
}

} // namespace

// The page's widgets: three group boxes with a grid each, one below the other, and the
// button at the bottom right. Layouts rather than fixed positions, so that the page keeps
// its texts whole in the window's default size whatever the language.
struct StatusInfoDialog::Ui
{
    // Runs from the dialog's initializer list, after its QWidget base is built but before the
    // members declared after ui, so it may use the page only as a widget. It must set every
    // pointer below, as none has a default.
    explicit Ui(StatusInfoDialog *page)
    {
        page->setWindowTitle(tr("Form"));
        auto *pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(12, 25, 12, 12);
        pageLayout->setSpacing(12);

        QGridLayout *server = groupBox(page, pageLayout, "groupBox", tr("Server info"));
        addLabel(server, 0, 0, tr("Total upload:"));
        totalUploadLabel = addLabel(server, 0, 1, tr("0 bytes"), "totalUploadLabel");
        addLabel(server, 0, 2, tr("Total download:"));
        totalDownloadLabel = addLabel(server, 0, 3, tr("0 bytes"), "totalDownloadLabel");
        addLabel(server, 1, 0, tr("Upload Rate:"));
        uploadRateLabel = addLabel(server, 1, 1, tr("0 KB/S"), "uploadRateLabel");
        addLabel(server, 1, 2, tr("Download Rate:"));
        downloadRateLabel = addLabel(server, 1, 3, tr("0 KB/S"), "downloadRateLabel");
        addLabel(server, 2, 0, tr("Time actived:"));
        // The running time grows to "N Days N Hours N Minutes": it may use the rest of the
        // row instead of widening the figures' column.
        timeActivedLabel = new QLabel(tr("0"));
        timeActivedLabel->setObjectName(QStringLiteral("timeActivedLabel"));
        server->addWidget(timeActivedLabel, 2, 1, 1, 3);
        // Both value columns share the spare width equally, so the captions keep their natural
        // size.
        server->setColumnStretch(1, 1);
        server->setColumnStretch(3, 1);

        twoFigures(page, pageLayout, "groupBox_2", tr("Server file info"),
                   {tr("Single file connections limit:"), "singleFileConnectionsLimitLabel"},
                   {tr("Single file source limit:"), "singleFileSourceLimitLabel"},
                   &singleFileConnectionsLimitLabel, &singleFileSourceLimitLabel);
        twoFigures(page, pageLayout, "groupBox_3", tr("Server public info"),
                   {tr("Directory total publiced:"), "directoryTotalPublicedLabel"},
                   {tr("File total publiced:"), "fileTotalPublicedLabel"},
                   &directoryTotalPublicedLabel, &fileTotalPublicedLabel);
        // Takes the spare height, keeping the group boxes at the top and the button row at the
        // bottom.
        pageLayout->addStretch();

        hideWindowButton = new QPushButton(tr("Hide Window"), page);
        hideWindowButton->setObjectName(QStringLiteral("hideWindowButton"));
        auto *buttonRow = new QHBoxLayout;
        buttonRow->addStretch();
        buttonRow->addWidget(hideWindowButton);
        pageLayout->addLayout(buttonRow);
    }

    // These pointers do not own their widgets: the page deletes them as its children.
    QLabel *totalUploadLabel;
    QLabel *totalDownloadLabel;
    QLabel *uploadRateLabel;
    QLabel *downloadRateLabel;
    QLabel *timeActivedLabel;
    QLabel *singleFileConnectionsLimitLabel;
    QLabel *singleFileSourceLimitLabel;
    QLabel *directoryTotalPublicedLabel;
    QLabel *fileTotalPublicedLabel;
    QPushButton *hideWindowButton;
};

StatusInfoDialog::StatusInfoDialog(ApplicationSettings &settings, TorrentManager &engine,
                                   QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui>(this)), settings(settings), engine(engine),
      refreshTimer(new QTimer(this)), clockTimer(new QTimer(this)),
      startTime(QDateTime::currentDateTime())
{
    connect(ui->hideWindowButton, &QPushButton::clicked, this, &StatusInfoDialog::hideWindow);
    connect(refreshTimer, &QTimer::timeout, this, &StatusInfoDialog::timeout);
    connect(clockTimer, &QTimer::timeout, this, &StatusInfoDialog::timeout2);
    // Both timers run for the page's whole life; their slots do the visibility check.
    refreshTimer->start(2000);
    clockTimer->start(1000);
    settingsChanged();
}

// Defined here because deleting the unique_ptr's target needs the complete Ui type.
StatusInfoDialog::~StatusInfoDialog() = default;

QString StatusInfoDialog::runningTimeText(qint64 seconds)
{
    // The seconds come from wall-clock times, so setting the system clock back can make them
    // negative; they then read as 0.
    seconds = qMax<qint64>(0, seconds);
    const qint64 days = seconds / 86400;
    // Each remainder drops the larger units first. 93784 seconds give 1 day, 7384 left over make 2
    // hours, then 3 minutes and 4 seconds; the text is "1 Days 2 Hours 3 Minutes", as seconds are
    // left out once an hour is reached.
    const qint64 hours = seconds % 86400 / 3600;
    const qint64 minutes = seconds % 3600 / 60;
    const qint64 secs = seconds % 60;
    if (days > 0)
        return tr("%1 Days %2 Hours %3 Minutes").arg(days).arg(hours).arg(minutes);
    if (hours > 0)
        return tr("%1 Hours %2 Minutes").arg(hours).arg(minutes);
    if (minutes > 0)
        return tr("%1 Minutes %2 Secs").arg(minutes).arg(secs);
    return tr("%1 Secs").arg(secs);
}

void StatusInfoDialog::showServerInfo(const QList<QVariant> &list)
{
    // A list that is too short is harmless: value() yields an invalid QVariant for a missing
    // position, which converts to 0.
    const int dirCount = list.value(1).toInt();
    const int fileCount = list.value(2).toInt();
    const int publicedCount = list.value(3).toInt();

    const ServerTraffic::Figures figures =
        traffic.read(list.value(0).toULongLong(), list.value(4).toLongLong());
    ui->totalUploadLabel->setText(formatSize(figures.totalUpload));
    ui->totalDownloadLabel->setText(formatSize(figures.totalDownload));
    ui->uploadRateLabel->setText(formatSpeed(clampedRate(figures.uploadRate)));
    ui->downloadRateLabel->setText(formatSpeed(clampedRate(figures.downloadRate)));
    ui->directoryTotalPublicedLabel->setText(tr("%1 pcs").arg(dirCount));
    // The published count comes first although it follows the file count in the list: 3 published
    // of 10 files reads "3 / 10 pcs".
    ui->fileTotalPublicedLabel->setText(tr("%1 / %2 pcs").arg(publicedCount).arg(fileCount));
}

// Resets only the labels; the traffic member is left as it is, so the next showServerInfo reads on
// from it.
void StatusInfoDialog::clearServerInfo()
{
    ui->totalUploadLabel->setText(formatSize(0));
    ui->totalDownloadLabel->setText(formatSize(0));
    ui->uploadRateLabel->setText(formatSpeed(0));
    ui->downloadRateLabel->setText(formatSpeed(0));
}

// Neither timer calls this, so after the constructor's call the limits change on screen only when
// the slot is invoked again.
void StatusInfoDialog::settingsChanged()
{
    ui->singleFileConnectionsLimitLabel->setText(
        tr("%1 pcs").arg(settings.singleFileConnectionsLimit()));
    ui->singleFileSourceLimitLabel->setText(tr("%1 pcs").arg(settings.singleFileSourceLimit()));
}

void StatusInfoDialog::hideWindow()
{
    // window() is the top-level ancestor, or the page itself when it has no parent.
    window()->hide();
}

void StatusInfoDialog::timeout()
{
    // The main window is asked for the counts and the HTTP server's bytes.
    if (isVisible()) {
        // Comes before the signal because a directly connected receiver can call showServerInfo,
        // and so read traffic, during the emit.
        traffic.refresh(engine);
        emit updateStatusInfo();
    }
}

// The time is worked out afresh from startTime instead of counted up, so ticks skipped while
// hidden lose nothing; a reopened page shows its old text until the next tick.
void StatusInfoDialog::timeout2()
{
    if (isVisible())
        ui->timeActivedLabel->setText(
            runningTimeText(startTime.secsTo(QDateTime::currentDateTime())));
}
