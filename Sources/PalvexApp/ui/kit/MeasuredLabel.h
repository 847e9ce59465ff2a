// A label that remembers its height for a width. Qt's layouts ask a wrapped label for it again at
// every pass (nested boxes ask once per level), and each answer lays the text out anew; a page of
// wrapped rows spent most of its building there. Whatever the answer depends on (text, font,
// margins, indent, alignment, format, selectability, wrapping, style) is part of the key, so a
// change is never missed.
#pragma once

#include <QFont>
#include <QLabel>
#include <QMargins>

class MeasuredLabel : public QLabel {
public:
    explicit MeasuredLabel(const QString &text, QWidget *parent = nullptr);

    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent *event) override;

private:
    struct Key {
        QString text;
        QFont font;
        QMargins margins;
        int margin = 0;
        int indent = 0;
        Qt::Alignment alignment;
        Qt::TextFormat format = Qt::AutoText;
        Qt::TextInteractionFlags interaction; // a selectable label lays out through a text document
        bool wordWrap = false;
        bool operator==(const Key &) const = default;
    };
    Key key() const;

    // A page's layout passes ask a label at about ten widths (its rows' minimum, hint and final
    // widths at each level); the oldest answer gives way.
    static constexpr int remembered = 16;
    mutable Key m_key;
    mutable int m_widths[remembered];
    mutable int m_heights[remembered] = {};
    mutable int m_next = 0;
};
