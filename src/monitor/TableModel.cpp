#include "monitor/TableModel.h"

#include "models/Formatters.h"

#include <algorithm>

namespace {

enum Column {
    NameColumn,
    SizeColumn,
    ProgressColumn,
    StatusColumn,
    SeedsColumn,
    PeersColumn,
    DownSpeedColumn,
    UpSpeedColumn
};

} // namespace

TableModel::TableModel(QObject *parent)
    : QAbstractTableModel(parent), headers{tr("Name"),       tr("Size"),    tr("Progress"),
                                           tr("Status"),     tr("Seeds"),   tr("Peers"),
                                           tr("Down Speed"), tr("Up Speed")}
{
}

TableModel::~TableModel() = default;

int TableModel::rowCount(const QModelIndex &) const
{
    return rows.size();
}

int TableModel::columnCount(const QModelIndex &) const
{
    return headers.size();
}

QVariant TableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows.size() || role != Qt::DisplayRole)
        return QVariant();
    const TransferItem &r = rows.at(index.row());
    switch (index.column()) {
    case NameColumn:
        return r.name;
    case SizeColumn:
        return formatSize(r.totalWanted);
    case ProgressColumn:
        return formatPercent(r.totalWantedDone, r.totalWanted);
    case StatusColumn:
        return stateText(r);
    case SeedsColumn:
        return r.seeds;
    case PeersColumn:
        return r.peers;
    case DownSpeedColumn:
        return formatSpeed(r.downloadRate);
    case UpSpeedColumn:
        return formatSpeed(r.uploadRate);
    default:
        return QVariant();
    }
}

bool TableModel::setData(const QModelIndex &index, const QVariant &, int role)
{
    return index.isValid() && role == Qt::EditRole;
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < headers.size())
        return headers.at(section);
    return QVariant();
}

bool TableModel::insertRows(int row, int count, const QModelIndex &parent)
{
    if (parent.isValid() || row < 0 || row > rows.size() || count < 1)
        return false;
    beginInsertRows(QModelIndex(), row, row + count - 1);
    rows.insert(row, count, TransferItem());
    const int taken = std::min(count, int(newHashes.size()));
    for (int i = 0; i < taken; ++i)
        rows[row + i].hash = newHashes.at(i);
    newHashes.erase(newHashes.begin(), newHashes.begin() + taken);
    if (row + count == rows.size() && !rowOfHash.empty()) {
        // Rows added at the end leave the others' numbers as they were: the index only
        // grows, so that a table filled a portion at a time is not indexed anew each time.
        for (int i = row; i < rows.size(); ++i)
            rowOfHash.emplace(rows.at(i).hash, i);
    } else {
        rowOfHash.clear();
    }
    endInsertRows();
    return true;
}

bool TableModel::removeRows(int row, int count, const QModelIndex &parent)
{
    if (parent.isValid() || row < 0 || count < 1 || row + count > rows.size())
        return false;
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    rows.remove(row, count);
    rowOfHash.clear();
    endRemoveRows();
    return true;
}

Qt::ItemFlags TableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::ItemIsEnabled;
    return QAbstractTableModel::flags(index) | Qt::ItemIsEditable;
}

void TableModel::setHashes(const QList<big_number> &hashes)
{
    // How many rows each listed hash may still claim (a hash listed twice keeps two rows).
    std::unordered_map<big_number, int> wanted;
    wanted.reserve(hashes.size());
    for (const big_number &hash : hashes)
        ++wanted[hash];

    // Survivors claim their hash; the others leave, a contiguous run at a time (from the
    // end, so that the rows still to be removed keep their numbers).
    QVector<bool> keep(rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        auto found = wanted.find(rows.at(i).hash);
        keep[i] = found != wanted.end() && found->second > 0;
        if (keep[i])
            --found->second;
    }
    for (int end = rows.size(); end > 0;) {
        if (keep.at(end - 1)) {
            --end;
            continue;
        }
        int begin = end - 1;
        while (begin > 0 && !keep.at(begin - 1))
            --begin;
        removeRows(begin, end - begin);
        end = begin;
    }

    QList<big_number> arriving;
    for (const big_number &hash : hashes) {
        auto found = wanted.find(hash);
        if (found->second > 0) {
            --found->second;
            arriving.append(hash);
        }
    }
    appendHashes(arriving);
}

void TableModel::appendHashes(const QList<big_number> &hashes)
{
    if (hashes.isEmpty())
        return;
    newHashes = hashes;
    insertRows(rows.size(), hashes.size());
}

void TableModel::reserveRows(int count)
{
    if (count > rows.capacity())
        rows.reserve(count);
}

QList<big_number> TableModel::hashes() const
{
    QList<big_number> result;
    result.reserve(rows.size());
    for (const TransferItem &item : rows)
        result.append(item.hash);
    return result;
}

int TableModel::storeRow(const TransferItem &item)
{
    if (rowOfHash.empty())
        reindex();
    const auto found = rowOfHash.find(item.hash);
    if (found == rowOfHash.end())
        return -1;
    const int i = found->second;
    if (rows.at(i) == item)
        return -1;
    rows[i] = item;
    return i;
}

void TableModel::updateRow(const TransferItem &item)
{
    const int i = storeRow(item);
    if (i >= 0)
        emit dataChanged(index(i, 0), index(i, columnCount() - 1));
}

void TableModel::updateRows(const QVector<TransferItem> &items)
{
    // A refresh of tens of thousands of rows that all changed (every torrent checked at
    // start-up) is announced as a few ranges instead of a signal per row.
    QVector<int> changed;
    for (const TransferItem &item : items) {
        const int i = storeRow(item);
        if (i >= 0)
            changed.append(i);
    }
    std::sort(changed.begin(), changed.end());
    for (int begin = 0; begin < changed.size();) {
        int end = begin + 1;
        while (end < changed.size() && changed.at(end) <= changed.at(end - 1) + 1)
            ++end;
        emit dataChanged(index(changed.at(begin), 0),
                         index(changed.at(end - 1), columnCount() - 1));
        begin = end;
    }
}

TransferItem TableModel::row(int i) const
{
    return i >= 0 && i < rows.size() ? rows.at(i) : TransferItem();
}

QString TableModel::stateText(const TransferItem &item)
{
    const char *text = torrentStateText(item.state, item.paused);
    return text ? tr(text) : QString();
}

void TableModel::reindex()
{
    // Rebuilt on demand after rows came or went. The first row of a hash answers for it (a
    // hash listed twice has two rows).
    rowOfHash.clear();
    rowOfHash.reserve(rows.size());
    for (int i = rows.size() - 1; i >= 0; --i)
        rowOfHash[rows.at(i).hash] = i;
}
