#pragma once

#include "torrent/TransferItem.h"

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>
#include <QVector>

#include <unordered_map>

// The transfer table shared by the transfer list and the user-request page: one row per
// movie torrent, identified by its info-hash. Columns: "Name", "Size", "Progress",
// "Status", "Seeds", "Peers", "Down Speed", "Up Speed". The view never edits it.
class TableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TableModel(QObject *parent = nullptr);
    ~TableModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    // Display role only; the progress column is a number text without a percent sign.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Accepts an edit (true for a valid index with the edit role) and stores nothing.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // Inserts `count` empty rows at `row`, taking their hashes from the ones setHashes left
    // waiting (the all-zero hash when none is left). False for a position outside 0 ..
    // rowCount() or a count below 1.
    bool insertRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    // False when the range is not inside the table.
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Synchronises the rows with `hashes`: rows whose hash is listed stay where they are
    // and keep their values, the others leave, and each remaining hash is appended as an
    // empty row, in list order.
    void setHashes(const QList<big_number> &hashes);
    // Appends an empty row for each of `hashes`, in list order, without looking at the
    // rows there are: for a caller that knows none of them has a row yet.
    void appendHashes(const QList<big_number> &hashes);
    // Room for `count` rows in all, for a caller that appends them a portion at a time: a
    // table grown portion by portion would hold room for up to twice its rows.
    void reserveRows(int count);
    // The hashes of all rows, in row order.
    QList<big_number> hashes() const;
    // Replaces the row holding item.hash and announces the row as changed when it differs;
    // nothing when no row holds the hash.
    void updateRow(const TransferItem &item);
    // updateRow for each item, announcing each run of adjacent changed rows at once.
    void updateRows(const QVector<TransferItem> &items);
    // A copy of row i; an empty item outside the table.
    TransferItem row(int i) const;
    // "Paused" for a paused torrent, otherwise the name of its state.
    static QString stateText(const TransferItem &item);

private:
    void reindex();
    // Stores item in the row of its hash; the row number when that changed the row, -1
    // otherwise.
    int storeRow(const TransferItem &item);

    QStringList headers;
    QVector<TransferItem> rows;
    QList<big_number> newHashes;
    // Row number of every hash, for updateRow; empty while rows came or went since.
    std::unordered_map<big_number, int> rowOfHash;
};
