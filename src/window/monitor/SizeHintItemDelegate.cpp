/*
 * Reports for each item the width its view offers with one height fixed at construction, and
 * refuses in-place editing.
 */
#include "window/monitor/SizeHintItemDelegate.h"

SizeHintItemDelegate::SizeHintItemDelegate(int rowHeight, QObject *parent)
    : QItemDelegate(parent), fixedRowHeight(rowHeight)
{
}

SizeHintItemDelegate::SizeHintItemDelegate(QObject *parent) : SizeHintItemDelegate(20, parent) {}

SizeHintItemDelegate::~SizeHintItemDelegate() = default;

QSize SizeHintItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width(), fixedRowHeight);
}

QWidget *SizeHintItemDelegate::createEditor(QWidget *, const QStyleOptionViewItem &,
                                            const QModelIndex &) const
{
    // Without an editor widget the view has nothing to open over the cell.
    return nullptr;
}
