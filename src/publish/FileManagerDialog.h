#pragma once

#include "common/BigNumber.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QModelIndex>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <vector>

class FileShareWidget;
struct CheckedFile;
class QDateTime;
class FileTreeModel;
class ItemModel;
class QAction;
class QListView;
class QPushButton;
class QSplitter;
class QTreeView;
class QVBoxLayout;
class TorrentCreatorThread;

// The published-directory manager: keeps the set of published directories, scans each for
// movie files, makes their torrents one at a time on a TorrentCreatorThread, seeds every
// finished torrent through the TorrentManager and announces it with torrentPubliced. The
// whole set lives in "model.state", so that the next start seeds everything again without
// hashing.
//
// A published directory is identified by its key, the path as given in lower case; the
// path as given is its model's "DirPath" property.
class FileManagerDialog : public QWidget
{
    Q_OBJECT
public:
    explicit FileManagerDialog(QWidget *parent = nullptr);
    ~FileManagerDialog() override;

    // Publishes a directory. AD (the advertisement text of the new-publication page) is
    // accepted and not used: it already reached the "Comment" setting.
    void publicDir(const QString &dir, const QString &AD = QString());
    // Rescans a published directory: new files are queued, files gone leave the list.
    void updateDir(const QString &dir);
    // Stops publishing a directory: its torrents leave the session (their files stay) and
    // "model.state" no longer lists it.
    void removeDir(const QString &dir);
    bool contains(const QString &dir) const;
    // Shows a published directory's model in the file view.
    void showDir(const QString &dir);

    int dirCount() const;
    int fileCount() const;
    int publicedCount() const;

    // The per-directory models by key (ascending key order), for the link export.
    const QMap<QString, FileTreeModel *> &directoryModels() const { return m_models; }
    // The rows of the directory list, one per published directory, in publication order.
    ItemModel *directoryListModel() const { return m_directoryListModel; }
    QTreeView *fileView() const { return m_fileView; }
    QListView *directoryListView() const { return m_directoryListView; }
    // The model shown while no directory is.
    FileTreeModel *defaultModel() const { return m_defaultModel; }

    // Whether a torrent is being made right now, and how many files wait for one.
    bool isCreating() const;
    int queuedCount() const { return int(m_queue.size()); }
    // Files still to be published: the one being hashed and those waiting.
    int pendingCount() const { return queuedCount() + (isCreating() ? 1 : 0); }

    // The path of the .torrent file of a movie of a published directory. Usually
    // torrentFilePath(); a movie that shares its file name with one listed before it in
    // the same directory gets a path of its own (nestedTorrentFilePath).
    QString torrentPathFor(const QString &key, const QString &movie) const;

    // State texts of a file whose creation has ended.
    static QString publicedText();
    static QString publicFailedText();

signals:
    void dirRemoved(QString dir);
    void dirListLoaded(QStringList list);
    void exportLinksOptions();
    // number: the 40-digit upper-case info-hash; torrent: the .torrent path; movie: the
    // movie file path.
    void torrentPubliced(QString number, QString torrent, QString movie);
    // Percent of the movie being hashed: 0 at the start, then as it grows. The movie's row
    // shows it in its State cell until the creation ends.
    void creationProgress(QString movie, int percent);
    // pendingCount() changed.
    void pendingCountChanged(int count);
    // A file of a published directory ended "Public failed!".
    void creationFailed(QString movie);
    // The last file queued for a published directory (dir as given when it was published)
    // was dealt with: `published` torrents were made and `failed` creations failed since
    // the directory's queue was last empty.
    void directoryPublished(QString dir, int published, int failed);

public slots:
    // Export the links of one published directory (dir, any letter case) or, with an empty
    // or no dir, of all of them in ascending key order, to the links file.
    void exportHttpLink(const QString &dir);
    void exportHttpLink();
    void exportMagnet(const QString &dir);
    void exportMagnet();
    void exportVEXOLink(const QString &dir);
    void exportVEXOLink();
    // All directories, in the form and time range the export page stored.
    void exportLinksBySettings();
    void listViewClicked(const QModelIndex &index);
    // Shows the links of a clicked published file in the link display.
    void viewClicked(const QModelIndex &index);
    // Both open the export menu at the cursor; it offers the directory row that is current
    // in the file view.
    void exportLinksClicked();
    void customContextMenuRequested(const QPoint &pos);
    // The export menu's actions: the links of the shown model's directories whose path
    // begins with the action's directory.
    void exportActions();
    void startCreate();
    void takeFirstAndCreate();
    void threadFinished();
    void trackersChanged(const QStringList &list);
    void saveState();
    void loadState();
    void forceReannounce();

private:
    struct QueuedFile
    {
        QString key;
        QString movie;
    };
    struct CreationTally
    {
        int published = 0;
        int failed = 0;
    };

    void setupWidgets();
    void fitFileColumns();
    // The "Export Links" button above the views, the export actions and the link display
    // below the file view.
    void setupLinkWidgets();
    void exportDirectory(int form, const QString &dir);
    // The directory of the file view's current row; empty when no directory row is current.
    QString currentDirectoryRow() const;
    void execExportMenu();
    // A new model of the directory's subdirectories and movie files, read from the disk.
    FileTreeModel *scanModel(const QString &dir);
    FileTreeModel *newModel(const QString &dirPath);
    void showModel(FileTreeModel *model);
    bool isQueued(const QString &key, const QString &movie) const;
    bool isBeingCreated(const QString &key, const QString &movie) const;
    // Shows the hashing progress in the movie's row, wherever its directory's model is now.
    void showProgress(const QString &key, const QString &movie, int percent);
    // Counts a finished creation for its directory; announces the directory once nothing
    // of it is queued any more.
    void tallyCreation(const QString &key, int published, int failed);
    void announcePendingCount();
    // The info-hash of the movie's existing .torrent file when it is valid and still
    // describes the movie; the all-zero hash otherwise.
    big_number publishedHash(const QString &key, const QString &movie) const;
    void markPublished(FileTreeModel *model, const QModelIndex &row, const big_number &hash,
                       const QString &torrentPath);
    void markPublished(FileTreeModel *model, const QModelIndex &row, const big_number &hash,
                       const QDateTime &torrentTime);
    // Applies a portion of the files checked at start-up: published ones are marked and
    // seeded, the others queued. models: the directories as loaded.
    void applyCheckedFiles(std::vector<CheckedFile> &files,
                           const QHash<QString, QPointer<FileTreeModel>> &models);
    void seed(const big_number &hash, const QString &torrentPath, const QString &movie);
    // Hashes shown as published by every directory but `exceptKey`.
    QSet<QString> hashesPublishedElsewhere(const QString &exceptKey) const;

    ItemModel *m_directoryListModel = nullptr;
    QMap<QString, FileTreeModel *> m_models;
    FileTreeModel *m_defaultModel = nullptr;
    QList<QueuedFile> m_queue;
    QHash<QString, CreationTally> m_tallies;
    int m_announcedPending = 0;
    QPointer<TorrentCreatorThread> m_creator;
    QList<big_number> m_pendingReannounce;
    QStringList m_trackers;
    bool m_stateLoaded = false;

    QVBoxLayout *m_mainLayout = nullptr;
    QSplitter *m_splitter = nullptr;
    QListView *m_directoryListView = nullptr;
    QWidget *m_rightPane = nullptr;
    QVBoxLayout *m_rightLayout = nullptr;
    QTreeView *m_fileView = nullptr;
    QPushButton *m_exportLinksButton = nullptr;
    QAction *m_exportHttpAction = nullptr;
    QAction *m_exportMagnetAction = nullptr;
    QAction *m_exportVexoAction = nullptr;
    FileShareWidget *m_fileShareWidget = nullptr;
};
