#include "window/publish/FileManagerDialog.h"

#include "models/Formatters.h"
#include "models/ItemModel.h"
#include "publish/FileTreeModel.h"
#include "publish/Publisher.h"
#include "window/monitor/SizeHintItemDelegate.h"
#include "window/publish/FileIconProxyModel.h"
#include "window/publish/FileShareWidget.h"

#include <QDateTime>
#include <QHeaderView>
#include <QListView>
#include <QSplitter>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

FileManagerDialog::FileManagerDialog(Publisher &publisher, QWidget *parent)
    : QWidget(parent), publisher(publisher)
{
    emptyModel = new FileTreeModel(FileTreeModel::headerTexts(), this);
    setupWidgets();

    // A change to the list leaves the choice to the navigation, except that a rescanned
    // directory is shown with its new model.
    connect(&publisher, &Publisher::dirAdded, this, [this] { showModel(emptyModel); });
    connect(&publisher, &Publisher::dirUpdated, this, &FileManagerDialog::showKey);
    connect(&publisher, &Publisher::dirRemoved, this, [this] { showModel(emptyModel); });
    connect(&publisher, &Publisher::dirListLoaded, this, [this] {
        if (!this->publisher.directoryModels().isEmpty())
            showModel(this->publisher.directoryModels().first());
    });
}

FileManagerDialog::~FileManagerDialog() = default;

void FileManagerDialog::setupWidgets()
{
    mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(2, 2, 2, 2);
    mainLayout->setSpacing(2);

    splitter = new QSplitter(Qt::Horizontal, this);
    mainLayout->addWidget(splitter);

    directoryList = new QListView(splitter);
    directoryList->setModel(publisher.directoryListModel());
    directoryList->setItemDelegate(new SizeHintItemDelegate(directoryList));
    directoryList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(directoryList, &QListView::clicked, this, &FileManagerDialog::listViewClicked);
    // The main window's navigation tree lists the directories for the operator.
    directoryList->hide();

    rightPane = new QWidget(splitter);
    rightLayout = new QVBoxLayout(rightPane);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(5);

    files = new QTreeView(rightPane);
    showModel(emptyModel);
    files->setItemDelegate(new SizeHintItemDelegate(files));
    files->setContextMenuPolicy(Qt::CustomContextMenu);
    fitFileColumns();
    rightLayout->addWidget(files);

    splitter->addWidget(directoryList);
    splitter->addWidget(rightPane);
    splitter->setSizes({226, 560});

    setupLinkWidgets();
}

void FileManagerDialog::fitFileColumns()
{
    // Size, state and time are as wide as their widest texts and the name takes the rest,
    // so that at the window's default size every column is in view and a long name is
    // shortened instead of pushing the time out of sight. Every model shown has the same
    // columns, so the header keeps these settings when the models change.
    QHeaderView *header = files->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(FileTreeModel::NameColumn, QHeaderView::Stretch);
    const QFontMetrics metrics(files->font());
    const int padding =
        2 * (files->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, files) + 1) + 8;
    const auto fit = [&](int column, const QStringList &samples) {
        int width = header->sectionSizeHint(column);
        for (const QString &sample : samples)
            width = qMax(width, metrics.horizontalAdvance(sample) + padding);
        files->setColumnWidth(column, width);
    };
    constexpr qint64 kLargeMovie = qint64(999) * 1024 * 1024 * 1024;
    fit(FileTreeModel::SizeColumn, {formatSize(kLargeMovie)});
    fit(FileTreeModel::StateColumn,
        {publicedText(), publicFailedText(), FileTreeModel::publicingText(100)});
    const QDateTime lateInTheYear(QDate(2000, 12, 28), QTime(23, 59, 59));
    fit(FileTreeModel::PublicTimeColumn,
        {files->locale().toString(lateInTheYear, QLocale::ShortFormat)});
    // The hash is kept in the model for the links but not shown.
    files->setColumnHidden(FileTreeModel::HashColumn, true);
}

QString FileManagerDialog::publicedText()
{
    return FileTreeModel::publicedText();
}

QString FileManagerDialog::publicFailedText()
{
    return FileTreeModel::publicFailedText();
}

FileIconProxyModel *FileManagerDialog::proxyOf(FileTreeModel *model)
{
    if (auto *proxy = model->findChild<FileIconProxyModel *>(QString(), Qt::FindDirectChildrenOnly))
        return proxy;
    auto *proxy = new FileIconProxyModel(model);
    proxy->setSourceModel(model);
    return proxy;
}

void FileManagerDialog::showModel(FileTreeModel *model)
{
    if (shown == model)
        return;
    shown = model;
    files->setModel(proxyOf(model));
}

void FileManagerDialog::showDir(const QString &dir)
{
    if (FileTreeModel *model = publisher.directoryModel(dir))
        showModel(model);
}

void FileManagerDialog::showKey(const QString &key)
{
    // A key is no path: on a disk where letter case counts it may name nothing.
    if (FileTreeModel *model = publisher.directoryModels().value(key))
        showModel(model);
}

void FileManagerDialog::listViewClicked(const QModelIndex &index)
{
    const ItemModel *list = publisher.directoryListModel();
    if (index.row() >= 0 && index.row() < list->rowCount())
        showKey(list->cell(index.row(), 0).toString());
}
