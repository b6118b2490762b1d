#pragma once

#include "window/monitor/SizeHintItemDelegate.h"

#include <QStyleOptionProgressBar>

#include <memory>

class QStyle;

// Draws the progress column (2) of the transfer table as a progress bar, with a style of
// its own so that the bar looks the same whatever the application style is. Rows are 20
// pixels high and cells are never edited in place.
class TransferListDelegate : public SizeHintItemDelegate
{
    Q_OBJECT
public:
    explicit TransferListDelegate(QObject *parent = nullptr);
    ~TransferListDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    // The name column's tooltip is the whole path, which the view may have cut; the model
    // answers nothing but the texts shown.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // The bar drawn for a cell whose text is `progressText`: the percentage, clamped to
    // 0 .. 100 and truncated, labelled "N%". Text that is not a number draws an empty bar.
    static QStyleOptionProgressBar progressBarOption(const QStyleOptionViewItem &option,
                                                     const QString &progressText);

private:
    std::unique_ptr<QStyle> barStyle;
};
