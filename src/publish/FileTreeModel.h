#pragma once

#include "models/TreeModel.h"

#include <QHash>
#include <QMap>
#include <QModelIndex>
#include <QStringList>

// One published directory as a tree: its subdirectories as inner rows and its movie files
// as leaf rows with their size, publication state, the time their torrent was made and
// their info-hash. Every row's item keeps the full path it stands for ("/" separators) as
// its extra value; the pages show icons for these paths. The model is filled once (root path,
// directories, movie files) and afterwards only changes through setData on the publication cells.
class FileTreeModel : public TreeModel
{
    Q_OBJECT
public:
    enum Column { NameColumn, SizeColumn, StateColumn, PublicTimeColumn, HashColumn };

    FileTreeModel(const QStringList &headers, QObject *parent = nullptr);
    ~FileTreeModel() override;

    // The five column headers, translated in the context "QObject".
    static QStringList headerTexts();
    // The state of a file listed but not yet published.
    static QString publicingText();
    // The state of a file whose torrent is being made, `percent` of it hashed so far.
    static QString publicingText(int percent);

    // Stores the published directory with "/" separators.
    void setRootPath(const QString &path);
    // One row per directory, under its parent; a directory whose parent is not in the tree
    // yet is left out. Parents must come before their children (breadth first).
    void setDirectories(const QStringList &directories);
    // Whether setMovieFiles asks the disk for every file's size, or leaves the size to
    // setMovieSize (a caller that examines the files anyway, off the GUI thread).
    enum class Sizes { Read, Later };
    // One row per movie file, under its directory, in the state "Public..."; a file whose
    // directory is not in the tree is left out.
    void setMovieFiles(const QStringList &files, Sizes sizes = Sizes::Read);
    // The size shown in a file's row.
    void setMovieSize(const QModelIndex &row, qint64 size);

    QString rootPath() const { return root; }
    QStringList directories() const { return directoryPaths; }
    QStringList movieFiles() const { return moviePaths; }
    // How many times the Hash Number column was set: a row set twice counts twice.
    int publicedCount() const { return hashCellsSet; }

    // Column-0 index of the row of a file or directory path; invalid when it is not there.
    QModelIndex indexOfFile(const QString &path) const;
    // The node of a directory; invalid for the root and for paths not in the tree.
    QModelIndex indexOfDirectory(const QString &path) const;
    // The full path a row stands for; empty for rows without one.
    QString pathOf(const QModelIndex &index) const;
    // The movie files whose file name equals that of `path`, in list order.
    QStringList moviesNamedLike(const QString &path) const;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

private:
    // Appends a row for path under its parent directory's node; null when the parent is
    // not in the tree.
    TreeModelItem *appendRow(const QString &path);

    QString root;
    // Every directory's node; the root path maps to the invalid index (the tree's root).
    QMap<QString, QModelIndex> pathIndex;
    // The first row added for each path, so that lookups stay constant-time in large
    // directories.
    QHash<QString, TreeModelItem *> rowOfPath;
    QStringList directoryPaths;
    QStringList moviePaths;
    QHash<QString, QStringList> moviesByName;
    int hashCellsSet = 0;
};
