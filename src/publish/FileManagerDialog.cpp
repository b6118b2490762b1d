#include "publish/FileManagerDialog.h"

#include "common/PathHelpers.h"
#include "publish/DirectoryScan.h"
#include "publish/FileTreeModel.h"
#include "publish/ModelState.h"
#include "publish/PublishedFileCheck.h"
#include "publish/TorrentCreatorThread.h"
#include "publish/TorrentFiles.h"
#include "settings/ApplicationSettings.h"
#include "torrent/TorrentManager.h"
#include "views/Formatters.h"
#include "views/ItemModel.h"
#include "views/SizeHintItemDelegate.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QListView>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <climits>
#include <numeric>

namespace {

// Forced tracker announces after start-up are spread out, this many per round.
constexpr int kAnnouncesPerRound = 5;
constexpr int kAnnounceIntervalMs = 3000;
constexpr int kCreateDelayMs = 500;
// While loading, the event loop runs after each portion of this many checked files, or
// after waiting this long for the checking thread.
constexpr std::size_t kLoadPortion = 50;
constexpr auto kLoadWait = std::chrono::milliseconds(10);

QString keyOf(const QString &dir)
{
    return dir.toLower();
}

// The "PieceSize" setting is in KiB; a value that does not fit lets the library choose.
int pieceSizeInBytes()
{
    const qint64 bytes = qint64(ApplicationSettings::instance()->pieceSize()) * 1024;
    if (bytes < 0 || bytes > INT_MAX) {
        qWarning() << "Ignoring the piece size setting:" << bytes << "bytes";
        return 0;
    }
    return int(bytes);
}

} // namespace

FileManagerDialog::FileManagerDialog(QWidget *parent) : QWidget(parent)
{
    m_directoryListModel = new ItemModel({QObject::tr("Directory")}, this);
    m_defaultModel = new FileTreeModel(FileTreeModel::headerTexts(), this);
    setupWidgets();
    // As soon as the event loop runs: the window is shown and the engine started by then,
    // and the load keeps the event loop running while it works.
    QTimer::singleShot(0, this, &FileManagerDialog::loadState);
}

FileManagerDialog::~FileManagerDialog()
{
    if (m_creator) {
        m_creator->requestAbort();
        m_creator->wait();
        qDebug() << Q_FUNC_INFO << "Exit while create torrent thread is running!";
        // Only an aborted creation's target goes: a torrent that was completed just before
        // the abort took effect is valid and saves hashing at the next start.
        if (!m_creator->succeeded() && QFile::exists(m_creator->targetPath()))
            QFile::remove(m_creator->targetPath());
    }
    // The models and the thread are children of this page and go with it.
}

void FileManagerDialog::setupWidgets()
{
    m_mainLayout = new QVBoxLayout(this);
    m_mainLayout->setContentsMargins(2, 2, 2, 2);
    m_mainLayout->setSpacing(2);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_mainLayout->addWidget(m_splitter);

    m_directoryListView = new QListView(m_splitter);
    m_directoryListView->setModel(m_directoryListModel);
    m_directoryListView->setItemDelegate(new SizeHintItemDelegate(m_directoryListView));
    m_directoryListView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_directoryListView, &QListView::clicked, this, &FileManagerDialog::listViewClicked);
    // The main window's navigation tree lists the directories for the operator.
    m_directoryListView->hide();

    m_rightPane = new QWidget(m_splitter);
    m_rightLayout = new QVBoxLayout(m_rightPane);
    m_rightLayout->setContentsMargins(0, 0, 0, 0);
    m_rightLayout->setSpacing(5);

    m_fileView = new QTreeView(m_rightPane);
    m_fileView->setModel(m_defaultModel);
    m_fileView->setItemDelegate(new SizeHintItemDelegate(m_fileView));
    m_fileView->setContextMenuPolicy(Qt::CustomContextMenu);
    fitFileColumns();
    m_rightLayout->addWidget(m_fileView);

    m_splitter->addWidget(m_directoryListView);
    m_splitter->addWidget(m_rightPane);
    m_splitter->setSizes({226, 560});

    setupLinkWidgets();
}

void FileManagerDialog::fitFileColumns()
{
    // Size, state and time are as wide as their widest texts and the name takes the rest,
    // so that at the window's default size every column is in view and a long name is
    // shortened instead of pushing the time out of sight. Every model shown has the same
    // columns, so the header keeps these settings when the models change.
    QHeaderView *header = m_fileView->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(FileTreeModel::NameColumn, QHeaderView::Stretch);
    const QFontMetrics metrics(m_fileView->font());
    const int padding =
        2 * (m_fileView->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_fileView) +
             1) +
        8;
    const auto fit = [&](int column, const QStringList &samples) {
        int width = header->sectionSizeHint(column);
        for (const QString &sample : samples)
            width = qMax(width, metrics.horizontalAdvance(sample) + padding);
        m_fileView->setColumnWidth(column, width);
    };
    constexpr qint64 kLargeMovie = qint64(999) * 1024 * 1024 * 1024;
    fit(FileTreeModel::SizeColumn, {formatSize(kLargeMovie)});
    fit(FileTreeModel::StateColumn,
        {publicedText(), publicFailedText(), FileTreeModel::publicingText(100)});
    const QDateTime lateInTheYear(QDate(2000, 12, 28), QTime(23, 59, 59));
    fit(FileTreeModel::PublicTimeColumn,
        {m_fileView->locale().toString(lateInTheYear, QLocale::ShortFormat)});
    // The hash is kept in the model for the links but not shown.
    m_fileView->setColumnHidden(FileTreeModel::HashColumn, true);
}

QString FileManagerDialog::publicedText()
{
    return tr("Publiced");
}

QString FileManagerDialog::publicFailedText()
{
    return tr("Public failed!");
}

bool FileManagerDialog::contains(const QString &dir) const
{
    return m_models.contains(keyOf(dir));
}

bool FileManagerDialog::isCreating() const
{
    return m_creator != nullptr;
}

int FileManagerDialog::dirCount() const
{
    return int(m_models.size());
}

int FileManagerDialog::fileCount() const
{
    int count = 0;
    for (const FileTreeModel *model : m_models)
        count += int(model->movieFiles().size());
    return count;
}

int FileManagerDialog::publicedCount() const
{
    int count = 0;
    for (const FileTreeModel *model : m_models)
        count += model->publicedCount();
    return count;
}

QString FileManagerDialog::torrentPathFor(const QString &key, const QString &movie) const
{
    const FileTreeModel *model = m_models.value(key);
    // Before this mattered, namesakes shared one .torrent file; the first of them keeps
    // that name, so existing installations find their torrents where they left them.
    if (model) {
        const QStringList namesakes = model->moviesNamedLike(movie);
        if (!namesakes.isEmpty() && namesakes.first() != movie)
            return nestedTorrentFilePath(key, model->rootPath(), movie);
    }
    return torrentFilePath(key, movie);
}

big_number FileManagerDialog::publishedHash(const QString &key, const QString &movie) const
{
    const FileTreeModel *model = m_models.value(key);
    // A torrent left by a namesake under the old naming must not be taken for this file's.
    const bool hasNamesakes = model && model->moviesNamedLike(movie).size() > 1;
    return infoHashOfTorrentFor(torrentPathFor(key, movie), movie, hasNamesakes);
}

FileTreeModel *FileManagerDialog::newModel(const QString &dirPath)
{
    auto *model = new FileTreeModel(FileTreeModel::headerTexts(), this);
    model->setProperty("DirPath", dirPath);
    model->setRootPath(QDir(dirPath).absolutePath());
    return model;
}

FileTreeModel *FileManagerDialog::scanModel(const QString &dir)
{
    FileTreeModel *model = newModel(dir);
    const DirectoryScan scan =
        scanDirectory(model->rootPath(), ApplicationSettings::instance()->movieExts());
    model->setDirectories(scan.directories);
    model->setMovieFiles(scan.movieFiles);
    return model;
}

void FileManagerDialog::showModel(FileTreeModel *model)
{
    if (m_fileView->model() != model)
        m_fileView->setModel(model);
}

bool FileManagerDialog::isQueued(const QString &key, const QString &movie) const
{
    return std::any_of(m_queue.cbegin(), m_queue.cend(), [&](const QueuedFile &file) {
        return file.key == key && file.movie == movie;
    });
}

bool FileManagerDialog::isBeingCreated(const QString &key, const QString &movie) const
{
    return m_creator && m_creator->key() == key && m_creator->sourcePath() == movie;
}

void FileManagerDialog::showProgress(const QString &key, const QString &movie, int percent)
{
    // Looked up each time: an update of the directory replaces its model while the file is
    // being hashed.
    if (FileTreeModel *model = m_models.value(key)) {
        const QModelIndex row = model->indexOfFile(movie);
        if (row.isValid())
            model->setData(row.siblingAtColumn(FileTreeModel::StateColumn),
                           FileTreeModel::publicingText(percent));
    }
    emit creationProgress(movie, percent);
}

void FileManagerDialog::tallyCreation(const QString &key, int published, int failed)
{
    CreationTally &tally = m_tallies[key];
    tally.published += published;
    tally.failed += failed;
    const bool moreQueued = std::any_of(m_queue.cbegin(), m_queue.cend(),
                                        [&](const QueuedFile &file) { return file.key == key; });
    if (moreQueued)
        return;
    const CreationTally done = m_tallies.take(key);
    const FileTreeModel *model = m_models.value(key);
    // A round whose only file left the directory while it was hashed made nothing.
    if (model && done.published + done.failed > 0)
        emit directoryPublished(model->property("DirPath").toString(), done.published, done.failed);
}

void FileManagerDialog::announcePendingCount()
{
    const int pending = pendingCount();
    if (pending == m_announcedPending)
        return;
    m_announcedPending = pending;
    emit pendingCountChanged(pending);
}

void FileManagerDialog::markPublished(FileTreeModel *model, const QModelIndex &row,
                                      const big_number &hash, const QString &torrentPath)
{
    markPublished(model, row, hash, QFileInfo(torrentPath).lastModified());
}

void FileManagerDialog::markPublished(FileTreeModel *model, const QModelIndex &row,
                                      const big_number &hash, const QDateTime &torrentTime)
{
    model->setData(row.siblingAtColumn(FileTreeModel::StateColumn), publicedText());
    model->setData(row.siblingAtColumn(FileTreeModel::PublicTimeColumn), torrentTime);
    model->setData(row.siblingAtColumn(FileTreeModel::HashColumn), hashToHex(hash));
}

void FileManagerDialog::seed(const big_number &hash, const QString &torrentPath,
                             const QString &movie)
{
    TorrentManager::instance()->add(torrentPath, movie);
    emit torrentPubliced(hashToHex(hash), torrentPath, movie);
}

void FileManagerDialog::publicDir(const QString &dir, const QString &AD)
{
    Q_UNUSED(AD)
    const QString key = keyOf(dir);
    if (m_models.contains(key)) {
        qWarning() << Q_FUNC_INFO << "key was in list: " << key;
        return;
    }
    FileTreeModel *model = scanModel(dir);
    for (const QString &movie : model->movieFiles())
        m_queue.append({key, movie});
    m_directoryListModel->appendRow({key});
    m_models.insert(key, model);
    showModel(model);
    saveState();
    if (!m_creator && !m_queue.isEmpty())
        takeFirstAndCreate();
    announcePendingCount();
}

void FileManagerDialog::updateDir(const QString &dir)
{
    const QString key = keyOf(dir);
    FileTreeModel *oldModel = m_models.value(key);
    if (!oldModel) {
        qWarning() << Q_FUNC_INFO << "key was not in list: " << key;
        return;
    }
    showModel(m_defaultModel);
    FileTreeModel *model = scanModel(dir);
    // The new model takes over at once, so that the torrent paths follow its file list.
    m_models.insert(key, model);
    oldModel->deleteLater();

    for (const QString &movie : model->movieFiles()) {
        const big_number hash = publishedHash(key, movie);
        if (isValidHash(hash)) {
            const QString torrentPath = torrentPathFor(key, movie);
            markPublished(model, model->indexOfFile(movie), hash, torrentPath);
            // A valid torrent that is not in the session (made after an earlier failure,
            // say) would be shown as published without being seeded.
            if (!TorrentManager::instance()->find(hash).is_valid())
                seed(hash, torrentPath, movie);
        } else if (!isQueued(key, movie) && !isBeingCreated(key, movie)) {
            qDebug() << Q_FUNC_INFO << movie;
            m_queue.append({key, movie});
        }
    }
    saveState();
    if (!m_creator && !m_queue.isEmpty())
        takeFirstAndCreate();
    announcePendingCount();
    showDir(key);
}

QSet<QString> FileManagerDialog::hashesPublishedElsewhere(const QString &exceptKey) const
{
    QSet<QString> hashes;
    for (auto it = m_models.cbegin(); it != m_models.cend(); ++it) {
        if (it.key() == exceptKey)
            continue;
        for (const QString &movie : it.value()->movieFiles()) {
            const QModelIndex row = it.value()->indexOfFile(movie);
            const QString hash =
                row.siblingAtColumn(FileTreeModel::HashColumn).data(Qt::EditRole).toString();
            if (!hash.isEmpty())
                hashes.insert(hash);
        }
    }
    return hashes;
}

void FileManagerDialog::removeDir(const QString &dir)
{
    const QString key = keyOf(dir);
    FileTreeModel *model = m_models.value(key);
    if (!model)
        return;
    // Only this directory's creation stops; another directory's file would otherwise end
    // "Public failed!" until its directory is updated.
    if (m_creator && m_creator->key() == key)
        m_creator->requestAbort();

    // A movie published through another directory as well (a directory and one of its
    // subdirectories) keeps being seeded for that one.
    const QSet<QString> keep = hashesPublishedElsewhere(key);
    QList<big_number> unseeded;
    for (const QString &movie : model->movieFiles()) {
        const big_number hash = infoHashOfTorrentFile(torrentPathFor(key, movie));
        if (isValidHash(hash) && !keep.contains(hashToHex(hash)))
            unseeded.append(hash);
    }

    showModel(m_defaultModel);
    m_models.remove(key);
    for (int row = 0; row < m_directoryListModel->rowCount(); ++row) {
        if (m_directoryListModel->cell(row, 0).toString() == key) {
            m_directoryListModel->removeRow(row);
            break;
        }
    }
    m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(),
                                 [&](const QueuedFile &file) { return file.key == key; }),
                  m_queue.end());
    // "model.state" lets go of the directory before the engine lets go of its torrents: a
    // crash in between must not bring the directory back, seeded again, at the next start.
    saveState();
    for (const big_number &hash : std::as_const(unseeded))
        TorrentManager::instance()->remove(hash);
    m_tallies.remove(key);
    model->deleteLater();
    announcePendingCount();
    emit dirRemoved(dir);
}

void FileManagerDialog::showDir(const QString &dir)
{
    if (FileTreeModel *model = m_models.value(keyOf(dir)))
        showModel(model);
}

void FileManagerDialog::listViewClicked(const QModelIndex &index)
{
    if (index.row() >= 0 && index.row() < m_directoryListModel->rowCount())
        showDir(m_directoryListModel->cell(index.row(), 0).toString());
}

void FileManagerDialog::startCreate()
{
    if (!m_queue.isEmpty())
        takeFirstAndCreate();
}

void FileManagerDialog::takeFirstAndCreate()
{
    if (m_creator || m_queue.isEmpty())
        return;
    const QueuedFile file = m_queue.takeFirst();
    const QString target = torrentPathFor(file.key, file.movie);
    QDir().mkpath(torrentsDir());
    QDir().mkpath(QFileInfo(target).absolutePath());

    m_creator = new TorrentCreatorThread(this);
    m_creator->setKey(file.key);
    connect(m_creator, &QThread::finished, this, &FileManagerDialog::threadFinished);
    connect(m_creator, &TorrentCreatorThread::updateProgress, this,
            [this, file](int percent) { showProgress(file.key, file.movie, percent); });
    ApplicationSettings *settings = ApplicationSettings::instance();
    m_creator->create(file.movie, QDir::toNativeSeparators(target), m_trackers, {},
                      settings->comment(), false, pieceSizeInBytes());
    announcePendingCount();
}

void FileManagerDialog::threadFinished()
{
    auto *thread = qobject_cast<TorrentCreatorThread *>(sender());
    if (!thread)
        return;
    const QString key = thread->key();
    const QString target = QDir::fromNativeSeparators(thread->targetPath());
    const QString movie = thread->sourcePath();

    FileTreeModel *model = m_models.value(key);
    const QModelIndex row = model ? model->indexOfFile(movie) : QModelIndex();
    bool published = false;
    if (!thread->succeeded()) {
        qWarning() << Q_FUNC_INFO << "Create torrent failed!";
    } else if (!row.isValid()) {
        // The file left its directory, or the directory was removed, while it was hashed:
        // nothing to seed. A removed directory keeps its .torrent files, as always.
        if (model)
            QFile::remove(target);
    } else {
        const big_number hash = infoHashOfTorrentFile(target);
        published = isValidHash(hash);
        if (published) {
            seed(hash, target, movie);
            markPublished(model, row, hash, target);
        }
    }
    const bool failed = row.isValid() && !published;
    if (failed) {
        model->setData(row.siblingAtColumn(FileTreeModel::StateColumn), publicFailedText());
        emit creationFailed(movie);
    }

    thread->deleteLater();
    if (thread == m_creator)
        m_creator = nullptr;
    if (model)
        tallyCreation(key, published ? 1 : 0, failed ? 1 : 0);
    if (!m_queue.isEmpty())
        takeFirstAndCreate();
    announcePendingCount();
}

void FileManagerDialog::trackersChanged(const QStringList &list)
{
    qDebug() << Q_FUNC_INFO << list;
    m_trackers = list;
}

void FileManagerDialog::saveState()
{
    showModel(m_defaultModel);
    QList<PublishedDirectoryRecord> records;
    for (int row = 0; row < m_directoryListModel->rowCount(); ++row) {
        const QString key = m_directoryListModel->cell(row, 0).toString();
        const FileTreeModel *model = m_models.value(key);
        if (!model)
            continue;
        records.append({key, model->property("DirPath").toString(), model->directories(),
                        model->movieFiles()});
    }
    writeModelState(modelStatePath(), records);
}

void FileManagerDialog::loadState()
{
    // Once per page: a second load would bring back directories removed since the first.
    if (m_stateLoaded) {
        qDebug() << Q_FUNC_INFO << "state already loaded";
        return;
    }
    m_stateLoaded = true;
    bool opened = false;
    const QList<PublishedDirectoryRecord> records = readModelState(modelStatePath(), &opened);
    if (!opened)
        return;
    showModel(m_defaultModel);

    // The directories are listed at once. Reading and checking the torrent and resume data
    // of every movie runs on a thread of its own, and the results are applied a portion at
    // a time with the event loop running in between, so that the window stays responsive
    // with thousands of published files.
    QStringList loaded;
    QHash<QString, QPointer<FileTreeModel>> loadedModels;
    std::vector<PublishedFileCheck::Job> jobs;
    jobs.reserve(std::accumulate(records.begin(), records.end(), std::size_t(0),
                                 [](std::size_t sum, const PublishedDirectoryRecord &record) {
                                     return sum + std::size_t(record.movieFiles.size());
                                 }));
    for (const PublishedDirectoryRecord &record : records) {
        // The event loop runs during loading, so a directory may have been published in
        // the meantime; it is not listed twice.
        if (m_models.contains(record.key))
            continue;
        m_directoryListModel->appendRow({record.key});
        FileTreeModel *model = newModel(record.dirPath);
        model->setDirectories(record.directories);
        // The check below examines every movie anyway and brings its size along.
        model->setMovieFiles(record.movieFiles, FileTreeModel::Sizes::Later);
        m_models.insert(record.key, model);
        loadedModels.insert(record.key, model);
        // The model's own list: a file whose directory is missing from the record is not
        // part of the directory and needs no torrent.
        for (const QString &movie : model->movieFiles())
            jobs.push_back({record.key, movie, torrentPathFor(record.key, movie),
                            model->moviesNamedLike(movie).size() > 1});
        loaded << record.dirPath;
        QCoreApplication::processEvents();
    }

    TorrentManager *engine = TorrentManager::instance();
    {
        PublishedFileCheck check(std::move(jobs), engine,
                                 ApplicationSettings::instance()->movieExts());
        while (!check.done()) {
            std::vector<CheckedFile> files = check.take(kLoadPortion, kLoadWait);
            applyCheckedFiles(files, loadedModels);
            QCoreApplication::processEvents();
        }
    }
    // The session confirms the seeds shortly after; the load is over once every one is in.
    while (engine->pendingSeedCount() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    if (!m_models.isEmpty())
        showModel(m_models.first());
    if (!loaded.isEmpty()) {
        emit dirListLoaded(loaded);
        qDebug() << Q_FUNC_INFO << loaded;
    }
    announcePendingCount();
    if (!m_queue.isEmpty())
        QTimer::singleShot(kCreateDelayMs, this, &FileManagerDialog::takeFirstAndCreate);
    if (!m_pendingReannounce.isEmpty())
        QTimer::singleShot(kAnnounceIntervalMs, this, &FileManagerDialog::forceReannounce);
}

void FileManagerDialog::applyCheckedFiles(std::vector<CheckedFile> &files,
                                          const QHash<QString, QPointer<FileTreeModel>> &models)
{
    std::vector<SeedRequest> seeds;
    std::vector<const CheckedFile *> announced;
    for (CheckedFile &file : files) {
        // Removed or updated while the files were checked: the directory's new state
        // decides.
        FileTreeModel *model = m_models.value(file.key);
        if (!model || model != models.value(file.key))
            continue;
        const QModelIndex row = model->indexOfFile(file.movie);
        if (row.isValid())
            model->setMovieSize(row, std::max<qint64>(file.movieSize, 0));
        if (!file.published) {
            m_queue.append({file.key, file.movie});
            continue;
        }
        if (!row.isValid())
            continue;
        m_pendingReannounce.append(file.hash);
        markPublished(model, row, file.hash, file.torrentTime);
        if (file.seed.isValid())
            seeds.push_back(std::move(file.seed));
        announced.push_back(&file);
    }
    TorrentManager::instance()->addSeeds(std::move(seeds));
    for (const CheckedFile *file : announced)
        emit torrentPubliced(hashToHex(file->hash), file->torrentPath, file->movie);
}

void FileManagerDialog::forceReannounce()
{
    qDebug() << Q_FUNC_INFO;
    int announced = 0;
    while (announced < kAnnouncesPerRound && !m_pendingReannounce.isEmpty()) {
        const lt::torrent_handle handle =
            TorrentManager::instance()->handle(m_pendingReannounce.takeFirst());
        if (!handle.is_valid())
            continue;
        handle.force_reannounce();
        ++announced;
    }
    if (!m_pendingReannounce.isEmpty())
        QTimer::singleShot(kAnnounceIntervalMs, this, &FileManagerDialog::forceReannounce);
}
