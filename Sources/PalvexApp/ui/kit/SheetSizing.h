// How sheets take their size. A fitted sheet has the caller's width (the user may widen it; it
// narrows down to at most 480) and exactly its content's height, following the content. A
// resizable sheet opens at an ideal size and can be dragged down to its minimums and without any
// maximum, with a size grip. flexibleWidth lets a control (a picker with no label) fill its row.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>

#include <optional>

class QDialog;
class QWidget;

namespace SheetSizing {

// The narrowest a fitted sheet may become when it is wider than this.
inline constexpr int fittedMinimumCap = 480;
// The minimum width of a resizable sheet whose caller names none.
inline constexpr int defaultMinimumWidth = 420;

} // namespace SheetSizing

// Keeps a fitted sheet's height equal to its content's height for the current width.
class FittedSheetSizer : public QObject {
    Q_OBJECT
public:
    FittedSheetSizer(QDialog *sheet, int width);

    // The height the content asks for at `width`.
    int contentHeight(int width) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fit();

    QDialog *m_sheet;
};

// Gives the sheet's window its resizing: minimum content size, no maximum, a size grip. The
// configuration never runs inside the call that asks for it but on a later turn of the event
// loop, and every request made before then is served by that one configuration.
class SheetResizeObserver : public QObject {
    Q_OBJECT
public:
    SheetResizeObserver(QDialog *sheet, QSize minimum);

    QSize minimum() const { return m_minimum; }
    // A new minimum, applied at the next configuration.
    void setMinimum(QSize minimum);
    // Asks for one configuration; a request while one is queued adds nothing.
    void scheduleConfiguration();
    bool scheduled() const { return m_scheduled; }
    // Configurations run so far (each writes only what differs).
    int configurations() const { return m_configurations; }

    // Adds what is missing: the grip, the minimum, the unbounded maximum.
    static void configure(QDialog *sheet, QSize minimum);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QDialog> m_sheet;
    QSize m_minimum;
    bool m_scheduled = false;
    int m_configurations = 0;
};

namespace SheetSizing {

// The sheet is `width` wide (never narrower than min(width, 480)) and as tall as its content.
FittedSheetSizer *fittedSheet(QDialog *sheet, int width);
// The sheet opens at (width, idealHeight), resizes down to (minWidth, minHeight), has no maximum.
SheetResizeObserver *resizableSheet(QDialog *sheet, int width, std::optional<int> minWidth, int minHeight, int idealHeight);
// The control takes all the width its container offers.
void flexibleWidth(QWidget *control);

} // namespace SheetSizing
