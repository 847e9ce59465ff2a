// The requests page's filter bar: the kind picker, the application picker, the search field and
// the pause and clear buttons, on one row when the width allows it, else on two (kind and
// buttons above, application and a wider search below). Decided from the width alone.
#pragma once

#include <QWidget>

class QAbstractButton;
class ApplicationRequestPicker;
class GlassSegmented;
class SearchField;

class RequestFilterBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int margin = 28;
    static constexpr int bottom = 12;
    static constexpr int gap = 12;
    static constexpr int rowGap = 10;
    static constexpr int kindWidth = 250;
    static constexpr int searchWidth = 200;
    static constexpr int wrappedSearchWidth = 240;

    RequestFilterBar(GlassSegmented *kind, ApplicationRequestPicker *picker, SearchField *search,
        QAbstractButton *pause, QAbstractButton *clear, QWidget *parent = nullptr);

    bool wrapped() const { return m_wrapped; }
    bool wrapsAt(int width) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *e) override;
    bool event(QEvent *e) override;

private:
    void arrange();
    int rowHeight() const;
    // The search field's width in one row and in two: the design's, or more where the prompt needs it.
    int wideSearch() const;
    int narrowSearch() const;

    GlassSegmented *m_kind;
    ApplicationRequestPicker *m_picker;
    SearchField *m_search;
    QAbstractButton *m_pause;
    QAbstractButton *m_clear;
    bool m_wrapped = false;
};
