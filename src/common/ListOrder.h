#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <algorithm>
#include <optional>
#include <vector>

// How a caller wants a list: sorted by one of its columns (sort=<column>), ascending or
// descending (order=asc|desc), and cut to the rows that contain a typed text (q=<text>,
// letter case ignored). The list is sorted and filtered whole before it is paged, so that
// page N of a sorted list is the same whichever page the caller saw first.
class ListOrder
{
public:
    // The longest filter text taken; longer ones are cut.
    static constexpr int maximumTextLength = 256;

    // The order a query asks for, among `columns`; none (and the refusal's text in
    // `refusal`) when it names another column or order. Without sort the list keeps its
    // own order.
    static std::optional<ListOrder> fromQuery(const QUrlQuery &query, const QStringList &columns,
                                              QString *refusal);

    // No sort and no filter: the list's own order, whole.
    bool isNatural() const { return column.isEmpty() && text.isEmpty(); }
    const QString &sortColumn() const { return column; }
    bool isDescending() const { return descending; }
    // Whether any of the texts contains the filter (true when there is none).
    bool matches(const QString &candidate) const;

    // Sorts rows by key(row), stably: rows with equal keys keep their order.
    template <typename Row, typename Key> void sort(std::vector<Row> &rows, const Key &key) const
    {
        if (column.isEmpty())
            return;
        std::stable_sort(rows.begin(), rows.end(), [&](const Row &a, const Row &b) {
            return descending ? less(key(b), key(a)) : less(key(a), key(b));
        });
    }

    // The rows of a JSON list that match the filter in any text field, sorted by the field
    // named by the sort column.
    QJsonArray apply(const QJsonArray &rows) const;

private:
    static bool less(const QString &a, const QString &b);
    static bool less(qint64 a, qint64 b) { return a < b; }
    static bool less(double a, double b) { return a < b; }
    static bool less(const QJsonValue &a, const QJsonValue &b);

    QString column;
    bool descending = false;
    QString text;
};
