// The DNS table's cells, painted as every data table paints them but with each text laid out once.
// A read each second repaints the rows in view, and most of their texts stay as they were: laying
// each line out twice per paint (to elide it, then to draw it) was most of the repaint.
#pragma once

#include "ui/kit/DataTable.h"

#include <QHash>
#include <QStaticText>

class DnsCellDelegate : public DataCellDelegate {
    Q_OBJECT
public:
    // Texts laid out at most; past it the store starts afresh (a screenful is about a hundred).
    static constexpr qsizetype keptTexts = 2048;

    using DataCellDelegate::DataCellDelegate;

protected:
    void drawCellText(QPainter *painter, const QRect &cell, Qt::Alignment horizontal, const QString &text,
                      const QFont &font) const override;

private:
    struct Key {
        QString text;
        QFont font;
        int width;
        bool operator==(const Key &) const = default;
    };
    friend size_t qHash(const Key &key, size_t seed) { return qHashMulti(seed, key.text, key.font, key.width); }

    // `text` elided to `width` and laid out in `font`.
    const QStaticText &laidOut(const QString &text, const QFont &font, int width) const;

    mutable QHash<Key, QStaticText> m_texts;
};
