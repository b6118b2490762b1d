/*
 * Checks a delegate that draws column 2 as a progress bar and other columns as text. The
 * conversion from cell text to bar settings is tested on its own, then the drawing is tested by
 * comparing images. Images are compared with each other rather than with stored pictures, so the
 * results don't depend on the platform's style or fonts.
 */
#include "window/monitor/TransferListDelegate.h"

#include "TestEnvironment.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>

namespace {

// The delegate's drawing of one cell holding `text` in `column`, on a white background.
QImage render(const TransferListDelegate &delegate, int column, const QString &text)
{
    QStandardItemModel model(1, 3);
    model.setData(model.index(0, column), text);
    QImage image(120, 20, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = image.rect();
    option.state = QStyle::State_Enabled;
    option.font = QApplication::font();
    // The metrics are a separate field of the option and don't follow the font, so they are set to
    // match it.
    option.fontMetrics = QFontMetrics(option.font);
    painter.setPen(Qt::red); // must survive the drawing
    delegate.paint(&painter, option, model.index(0, column));
    // The pen is read before end(), since ending the painter discards its state.
    const bool penKept = painter.pen().color() == Qt::red;
    painter.end();
    // A null image reports that the delegate left the painter's pen changed. Callers must
    // therefore check isNull() before they compare images.
    return penKept ? image : QImage();
}

} // namespace

class TransferListDelegateTest : public QObject
{
    Q_OBJECT
private slots:
    void progressBar_data();
    void progressBar();
    void paintClampsLikeTheBar_data();
    void paintClampsLikeTheBar();
    void otherColumnsDrawText();
    void rowHeightAndNoEditor();
};

void TransferListDelegateTest::progressBar_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("progress");
    QTest::newRow("full") << "100" << 100;
    // The fraction is cut off, not rounded: 42.9 gives 42, so a bar reaches 100 only when the
    // value really does.
    QTest::newRow("fraction truncated") << "42.9" << 42;
    QTest::newRow("zero") << "0.0" << 0;
    QTest::newRow("negative") << "-5.5" << 0;
    QTest::newRow("not a number") << "abc" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("over full") << "150.0" << 100;
    // "inf" and "nan" parse as valid doubles, but converting either to int is undefined in C++.
    // They have to be handled while still floating point: infinity clamps to 100 and nan becomes
    // 0.
    QTest::newRow("infinite") << "inf" << 100;
    QTest::newRow("nan") << "nan" << 0;
}

void TransferListDelegateTest::progressBar()
{
    QFETCH(QString, text);
    QFETCH(int, progress);
    QStyleOptionViewItem cell;
    cell.rect = QRect(3, 4, 180, 20);
    const QStyleOptionProgressBar bar = TransferListDelegate::progressBarOption(cell, text);
    QCOMPARE(bar.progress, progress);
    QCOMPARE(bar.text, QString::number(progress) + "%");
    QCOMPARE(bar.minimum, 0);
    QCOMPARE(bar.maximum, 100);
    QCOMPARE(bar.rect, cell.rect);
    QVERIFY(bar.textVisible);
    QCOMPARE(bar.textAlignment, Qt::Alignment(Qt::AlignCenter));
    // The cell was given no state, so the enabled bit must come from progressBarOption itself.
    QVERIFY(bar.state & QStyle::State_Enabled);
}

void TransferListDelegateTest::paintClampsLikeTheBar_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("drawnAs");
    QTest::newRow("negative draws empty") << "-3"
                                          << "0";
    QTest::newRow("garbage draws empty") << "x"
                                         << "0";
    QTest::newRow("over full draws full") << "250"
                                          << "100";
    QTest::newRow("fraction drawn truncated") << "66.8"
                                              << "66";
}

void TransferListDelegateTest::paintClampsLikeTheBar()
{
    QFETCH(QString, text);
    QFETCH(QString, drawnAs);
    TransferListDelegate delegate;
    const QImage image = render(delegate, 2, text);
    // Two null images compare equal, so without this check a lost pen in both drawings would pass
    // as a match.
    QVERIFY(!image.isNull());
    QCOMPARE(image, render(delegate, 2, drawnAs));
    // Compares with a clearly different bar, to prove that the drawing depends on the value. A
    // cell drawn as 0 is held against 100, and one drawn as 66 or 100 against 0.
    QVERIFY(image != render(delegate, 2, drawnAs == "0" ? "100" : "0"));
}

void TransferListDelegateTest::otherColumnsDrawText()
{
    TransferListDelegate delegate;
    // Outside column 2 a number is text, not a bar.
    const QImage text = render(delegate, 1, "50");
    QVERIFY(!text.isNull());
    QVERIFY(text != render(delegate, 2, "50"));
    // Size and format are copied from the drawing, so that a difference can come only from the
    // pixels. It shows that text was really drawn.
    QImage blank(text.size(), text.format());
    blank.fill(Qt::white);
    QVERIFY(text != blank);
}

void TransferListDelegateTest::rowHeightAndNoEditor()
{
    TransferListDelegate delegate;
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 333, 5);
    // The width 333 is taken from the cell, while its height of 5 is replaced by the fixed 20.
    QCOMPARE(delegate.sizeHint(option, QModelIndex()), QSize(333, 20));
    QWidget parent;
    QStandardItemModel model(1, 3);
    // Column 2 is asked for on purpose: the progress cell must not open an editor either.
    QCOMPARE(delegate.createEditor(&parent, option, model.index(0, 2)), nullptr);
}

VEXO_TEST_MAIN(TransferListDelegateTest)
#include "TransferListDelegateTest.moc"
