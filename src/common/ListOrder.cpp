/*
 * Turns the sort, order and q items of a query into a ListOrder and applies it to JSON rows.
 * fromQuery checks the column against the allowed list, then apply filters the rows and hands the
 * survivors to the sort template, which picks a less overload by the type of the key.
 */
#include "common/ListOrder.h"

#include <QJsonObject>

std::optional<ListOrder> ListOrder::fromQuery(const QUrlQuery &query, const QStringList &columns,
                                              QString *refusal)
{
    ListOrder order;
    order.column = query.queryItemValue(QStringLiteral("sort"), QUrl::FullyDecoded);
    if (!order.column.isEmpty() && !columns.contains(order.column)) {
        *refusal = QStringLiteral("Sort by one of: %1").arg(columns.join(QStringLiteral(", ")));
        return std::nullopt;
    }
    const QString direction = query.queryItemValue(QStringLiteral("order"));
    if (!direction.isEmpty() && direction != QLatin1String("asc") &&
        direction != QLatin1String("desc")) {
        *refusal = QStringLiteral("The order is asc or desc");
        return std::nullopt;
    }
    order.descending = direction == QLatin1String("desc");
    // The cut comes before the trim, so leading blanks use up part of the 256 characters.
    order.text = query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded)
                     .left(maximumTextLength)
                     .trimmed();
    return order;
}

bool ListOrder::matches(const QString &candidate) const
{
    return text.isEmpty() || candidate.contains(text, Qt::CaseInsensitive);
}

// Ignoring case puts "apple" before "Banana"; the case-sensitive comparison only breaks ties, so
// "A" comes before "a" whatever their order in the list.
bool ListOrder::less(const QString &a, const QString &b)
{
    const int folded = a.compare(b, Qt::CaseInsensitive);
    return folded != 0 ? folded < 0 : a < b;
}

bool ListOrder::less(const QJsonValue &a, const QJsonValue &b)
{
    if (a.isDouble() && b.isDouble())
        return a.toDouble() < b.toDouble();
    // False sorts before true.
    if (a.isBool() && b.isBool())
        return !a.toBool() && b.toBool();
    // A field the row lacks becomes empty text here and so comes first in ascending order.
    return less(a.toVariant().toString(), b.toVariant().toString());
}

QJsonArray ListOrder::apply(const QJsonArray &rows) const
{
    std::vector<QJsonObject> kept;
    kept.reserve(size_t(rows.size()));
    for (const QJsonValue &value : rows) {
        const QJsonObject row = value.toObject();
        bool found = text.isEmpty();
        // Only string fields are searched, so the filter "12" does not find a numeric 12; the loop
        // stops at the first hit.
        for (auto it = row.begin(); !found && it != row.end(); ++it)
            found = it.value().isString() && matches(it.value().toString());
        if (found)
            kept.push_back(row);
    }
    sort(kept, [this](const QJsonObject &row) { return row.value(column); });
    QJsonArray result;
    for (const QJsonObject &row : kept)
        result.append(row);
    return result;
}
