#pragma once

#include "common/BigNumber.h"
#include "models/TreeModel.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QModelIndex>
#include <QStringList>

// Where a movie file of a published directory stands.
enum class PublicationState {
    Listed,    // waiting for its torrent
    Hashing,   // its torrent is being made
    Published, // its torrent is made and seeded
    Failed,    // the creation of its torrent failed
};

// One published directory as a tree: its subdirectories as inner rows and its movie files
// as leaf rows with their size, publication state, the time their torrent was made and
// their info-hash. Every row's item keeps the full path it stands for ("/" separators) as
// its extra value; the pages show icons for these paths. The model is filled once (root path,
// directories, movie files) and afterwards only changes through the publication setters.
//
// A movie's state, info-hash and time are kept as typed values; the State and Hash Number
// cells are drawn from them whenever they are read, so that the state reads in the language
// installed now (display and edit role alike).
class FileTreeModel : public TreeModel
{
    Q_OBJECT
public:
    enum Column { NameColumn, SizeColumn, StateColumn, PublicTimeColumn, HashColumn };

    // What a movie row holds besides its name and size.
    struct Publication
    {
        PublicationState state = PublicationState::Listed;
        // Of the hashing, while the state is Hashing.
        int percent = 0;
        // Valid once the movie was published; a creation that fails afterwards keeps it.
        big_number hash;
        // When the torrent was written, as the file reported it; invalid before.
        QDateTime publishTime;
    };

    FileTreeModel(const QStringList &headers, QObject *parent = nullptr);
    ~FileTreeModel() override;

    // The five column headers, translated in the context "QObject".
    static QStringList headerTexts();
    // The state of a file listed but not yet published.
    static QString publicingText();
    // The state of a file whose torrent is being made, `percent` of it hashed so far.
    static QString publicingText(int percent);
    // The state of a file whose torrent is made.
    static QString publicedText();
    // The state of a file whose torrent could not be made.
    static QString publicFailedText();
    // The State cell's text of a publication, in the language installed now.
    static QString stateText(const Publication &publication);

    // Stores the published directory with "/" separators.
    void setRootPath(const QString &path);
    // The directory's path as it was given when it was published (and is saved), which may
    // differ from the root path in spelling.
    void setDirPath(const QString &path) { givenPath = path; }
    QString dirPath() const { return givenPath; }
    // One row per directory, under its parent; a directory whose parent is not in the tree
    // yet is left out. Parents must come before their children (breadth first).
    void setDirectories(const QStringList &directories);
    // Whether setMovieFiles asks the disk for every file's size, or leaves the size to
    // setMovieSize (a caller that examines the files anyway, off the services' thread).
    enum class Sizes { Read, Later };
    // One row per movie file, under its directory, in the state "Public..."; a file whose
    // directory is not in the tree is left out.
    void setMovieFiles(const QStringList &files, Sizes sizes = Sizes::Read);
    // The size shown in a file's row.
    void setMovieSize(const QModelIndex &row, qint64 size);

    // The publication of a movie row (any column of it); a default one (listed) for
    // directory rows and invalid indexes.
    Publication publicationOf(const QModelIndex &row) const;
    // The movie's torrent is being made, `percent` of it hashed.
    void setHashing(const QModelIndex &row, int percent);
    // The movie's torrent is made and seeded: its info-hash and when it was written.
    void setPublished(const QModelIndex &row, const big_number &hash, const QDateTime &time);
    // The creation of the movie's torrent failed; an info-hash it had stays.
    void setFailed(const QModelIndex &row);

    QString rootPath() const { return root; }
    QStringList directories() const { return directoryPaths; }
    QStringList movieFiles() const { return moviePaths; }
    // Movie rows with an info-hash (published), and rows failed without one.
    int publicedCount() const { return publishedRows; }
    int failedCount() const { return failedRows; }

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
    // Stores a movie row's publication, keeping the counts and telling the views.
    void setPublication(const QModelIndex &row, const Publication &publication);

    QString root;
    QString givenPath;
    // Every directory's node; the root path maps to the invalid index (the tree's root).
    QMap<QString, QModelIndex> pathIndex;
    // The first row added for each path, so that lookups stay constant-time in large
    // directories.
    QHash<QString, TreeModelItem *> rowOfPath;
    QStringList directoryPaths;
    QStringList moviePaths;
    // The movie files by file name: the first of each name, and every one of the names
    // that several share, in list order. Nearly every name is unique, and a list for each
    // would be an allocation per movie.
    QHash<QString, QString> movieOfName;
    QHash<QString, QStringList> namesakesOfName;
    int publishedRows = 0;
    int failedRows = 0;
};

Q_DECLARE_METATYPE(FileTreeModel::Publication)
