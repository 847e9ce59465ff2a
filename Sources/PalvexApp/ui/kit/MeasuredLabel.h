// A label that remembers its measures: its size hints and its height for a width. Qt's layouts ask
// a wrapped label for its height again at every pass (nested boxes ask once per level), and each
// answer lays the text out anew; a page of wrapped rows spent most of its building there. Pages are
// built anew at each visit, so the measures are also shared between labels that would measure
// alike: a revisit's labels find what the last visit's worked out. Whatever the answers depend on
// (text, font, margins, indent, alignment, format, selectability, wrapping, size limits, frame,
// direction, style, resolution) is part of the key, so a change is never missed.
#pragma once

#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QPointer>
#include <QSize>

#include <memory>

class QStyle;

class MeasuredLabel : public QLabel {
public:
    explicit MeasuredLabel(const QString &text, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

    // Longer texts are measured by each label alone (a user's value may be megabytes long).
    static constexpr qsizetype sharedTextLimit = 400;

    struct Key {
        QString text;
        QFont font;
        QMargins margins;
        int margin = 0;
        int indent = 0;
        int frameWidth = 0;
        Qt::Alignment alignment;
        Qt::TextFormat format = Qt::AutoText;
        Qt::TextInteractionFlags interaction; // a selectable label lays out through a text document
        bool wordWrap = false;
        bool buddy = false; // a buddy shows the text's mnemonic
        Qt::LayoutDirection direction = Qt::LeftToRight;
        QSize minimum; // the hints are at least this
        QSize maximum; // a wrapped label tries widths up to this
        int dpi = 0;
        const QStyle *style = nullptr;
        bool operator==(const Key &) const = default;
    };
    struct Measures;

protected:
    void changeEvent(QEvent *event) override;

private:
    Key key(int dpi) const;
    // The measures for the label as it is now: its own while nothing changed, else shared ones.
    Measures &measures() const;

    mutable Key m_key;
    mutable std::shared_ptr<Measures> m_measures;
};
