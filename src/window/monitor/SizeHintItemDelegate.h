#pragma once

#include <QItemDelegate>

// An item delegate that gives every row of its view a fixed height and never opens an
// in-place editor (the models report their cells as editable, the views stay read-only).
class SizeHintItemDelegate : public QItemDelegate
{
    Q_OBJECT
public:
    explicit SizeHintItemDelegate(int rowHeight, QObject *parent = nullptr);
    // Row height 20.
    explicit SizeHintItemDelegate(QObject *parent = nullptr);
    ~SizeHintItemDelegate() override;

    // Width of the option's rectangle, height rowHeight().
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // Always null.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;

    int rowHeight() const { return fixedRowHeight; }

private:
    int fixedRowHeight;
};
