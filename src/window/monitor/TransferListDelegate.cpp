#include "window/monitor/TransferListDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {
constexpr int NameColumn = 0;
constexpr int ProgressColumn = 2;
} // namespace

TransferListDelegate::TransferListDelegate(QObject *parent)
    : SizeHintItemDelegate(parent), barStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

TransferListDelegate::~TransferListDelegate() = default;

bool TransferListDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                     const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (event && event->type() == QEvent::ToolTip && index.column() == NameColumn) {
        QToolTip::showText(event->globalPos(), index.data(Qt::DisplayRole).toString(), view,
                           option.rect);
        return true;
    }
    return SizeHintItemDelegate::helpEvent(event, view, option, index);
}

void TransferListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const
{
    painter->save();
    if (index.column() == ProgressColumn && barStyle) {
        const QStyleOptionProgressBar bar =
            progressBarOption(option, index.data(Qt::DisplayRole).toString());
        // The style draws the frame of an empty bar a pixel left of its rectangle, over the
        // neighbouring cell.
        painter->setClipRect(option.rect, Qt::IntersectClip);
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
    const int progress = std::isnan(value) ? 0 : int(std::clamp(value, 0.0, 100.0));

    QStyleOptionProgressBar bar;
    // Styles read the orientation from the state: without State_Horizontal a bar is drawn
    // standing upright, turned about the view's origin and away from its cell.
    bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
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
