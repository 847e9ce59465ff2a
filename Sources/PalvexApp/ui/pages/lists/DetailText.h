// A selectable value of a detail pane that wraps at word boundaries and, where a word is wider than
// the room (a host with a 40-digit label, a pasted blob), anywhere inside it: it never asks for
// more width than one character, so no value pushes the pane's content out of view. A label
// cannot do this (it breaks only between words and asks for its longest word's width). A user's
// value may be megabytes long: only a bounded part of it is laid out.
#pragma once

#include "ui/kit/DesignSystem.h"

#include <QTextLayout>
#include <QWidget>

class DetailText : public QWidget {
    Q_OBJECT
public:
    // Characters of a value that are shown; longer ones are cut in the middle.
    static constexpr qsizetype shownLimit = 4096;

    DetailText(const QString &text, DS::FontToken font, DS::ColorToken tone, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    // What is laid out: the text, bounded, with its line breaks as line separators.
    QString shownText() const { return m_shown; }
    void setAlignment(Qt::Alignment alignment);
    // At most `lines` lines, the last one ending in "…" when more would follow (0: no limit).
    void setMaximumLines(int lines);
    // The lines the text takes at `width` (before the limit).
    int lineCountFor(int width) const;

    QString selectedText() const;
    void selectAll();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // Lays `layout` out over the shown text at `width`, in at most `limit` lines (0: all);
    // returns its height in pixels.
    int layOut(QTextLayout &layout, int width, int limit) const;
    void ensureLayout();
    int positionAt(const QPoint &point);
    void copySelection(bool toPrimary);

    QString m_text;
    QString m_shown;
    DS::ColorToken m_tone;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    int m_maximumLines = 0;
    QTextLayout m_layout;
    int m_layoutWidth = -1;
    mutable int m_measuredWidth = -1;
    mutable int m_measuredHeight = 0;
    int m_anchor = 0;
    int m_cursor = 0;
    bool m_selecting = false;
};
