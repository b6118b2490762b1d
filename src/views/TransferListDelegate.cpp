/*
 * Paints the progress column of a transfer table as a percentage bar and leaves the other cells to
 * the ordinary item painting. For each bar, paint passes the cell's display text to
 * progressBarOption and hands the result to a Fusion style kept for this alone, so bars look the
 * same under any desktop style.
 */
#include "views/TransferListDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>

#include <algorithm>
#include <cmath>

namespace {
constexpr int ProgressColumn = 2;
}

TransferListDelegate::TransferListDelegate(QObject *parent)
    : SizeHintItemDelegate(parent), barStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

TransferListDelegate::~TransferListDelegate() = default;

void TransferListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const
{
    painter->save();
    // The style factory returns null for a style it cannot make; the cell is then painted as plain
    // text.
    if (index.column() == ProgressColumn && barStyle) {
        const QStyleOptionProgressBar bar =
            progressBarOption(option, index.data(Qt::DisplayRole).toString());
        barStyle->drawControl(QStyle::CE_ProgressBar, &bar, painter);
    } else {
        QItemDelegate::paint(painter, option, index);
    }
    painter->restore();
}

QStyleOptionProgressBar TransferListDelegate::progressBarOption(const QStyleOptionViewItem &option,
                                                                const QString &progressText)
{
    // Guards against texts the percentage formatter never writes (negative, over 100,
    // "inf", "nan"): the bar and its label stay within 0 .. 100.
    const double value = progressText.toDouble();
    // NaN is tested first because std::clamp would pass it on, and converting it to int is
    // undefined. The cast drops the fraction, so "99.9" shows 99%.
    const int progress = std::isnan(value) ? 0 : int(std::clamp(value, 0.0, 100.0));

    QStyleOptionProgressBar bar;
    bar.state = QStyle::State_Enabled;
    bar.direction = QApplication::layoutDirection();
    bar.rect = option.rect;
    bar.fontMetrics = QFontMetrics(QApplication::font());
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = progress;
    bar.text = QString::asprintf("%d%%", progress);
    bar.textAlignment = Qt::AlignCenter;
    bar.textVisible = true;
    return bar;
}
