// A read-only table of the monitoring pages: caption-face column titles with hairline dividers,
// rows painted from the model's roles (a font token, a colour token, the alignment), alternating
// washes, no frame, no grid and no background of its own, so it sits on a card. Rows scroll by
// the pixel; the last column stretches.
#pragma once

#include "DesignSystem.h"
#include "MonitorTable.h"

#include <QStyledItemDelegate>

class DataTable : public MonitorTable {
    Q_OBJECT
public:
    static constexpr int rowHeight = 30;
    static constexpr int headerHeight = 30;
    // Roles a model may answer: an int of DS::FontToken (default label) and of DS::ColorToken
    // (default ink). Qt::TextAlignmentRole sets the horizontal alignment.
    static constexpr int fontRole = Qt::UserRole + 100;
    static constexpr int toneRole = Qt::UserRole + 101;

    explicit DataTable(QWidget *parent = nullptr);
    // For a table that lies wholly on a card's surface and repaints often (a live table): the rows
    // and the column titles fill their background with the surface colour themselves, so that a
    // repaint of them does not paint the card's shadow and the page behind it again.
    void setOpaqueSurface(bool on);
    bool opaqueSurface() const { return opaqueRows(); }
};

class DataCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int cellInset = 12;
    static constexpr double washAlpha = 0.035;
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    // One line of `text` in `cell`, elided to its width, the painter's font and pen set; a table
    // that repaints the same texts often may keep their layouts.
    virtual void drawCellText(QPainter *painter, const QRect &cell, Qt::Alignment horizontal, const QString &text,
                              const QFont &font) const;
};
