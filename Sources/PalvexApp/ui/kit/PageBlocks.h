// The blocks pages are built from: the header, the search field, the segmented control, the big
// number, and the page column that lines the header up with its scroll content.
#pragma once

#include "DesignSystem.h"

#include "TextMeaning.h"

#include <QScrollArea>
#include <QVariant>
#include <QWidget>

#include <optional>
#include <vector>

class QGridLayout;
class QLineEdit;
class QVariantAnimation;
class RoundIconButton;
class SpringTransition;
class TokenLabel;

class PaneHeader : public QWidget {
    Q_OBJECT
public:
    // `trailing` (may be null) is a container of the page's buttons; the header takes it.
    PaneHeader(const QString &title, std::optional<QString> subtitle, bool compact, QWidget *trailing,
               QWidget *parent = nullptr);
    // The page scroll inset: padding on the trailing edge (full mode only).
    void setTrailingInset(int inset);
    int trailingInset() const { return m_inset; }
    // Whether the trailing group sits under the heading: decided from the width alone.
    bool wrapped() const { return m_wrapped; }
    bool wrapsAt(int width) const;
    bool hasSubtitleLine() const;
    // A page whose subtitle counts something: the new text, translated here (a header made
    // without a subtitle stays without one).
    void setSubtitle(const QString &subtitle);
    QString subtitle() const;

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    void arrange(bool wrapped);

    bool m_compact;
    bool m_wrapped = false;
    int m_inset = 0;
    QWidget *m_heading = nullptr;
    QWidget *m_trailing = nullptr;
    QGridLayout *m_grid = nullptr;
    TokenLabel *m_subtitle = nullptr;
};

class SearchField : public QWidget {
    Q_OBJECT
public:
    static constexpr int fieldHeight = 34;
    SearchField(const QString &prompt, std::optional<int> width = std::nullopt, QWidget *parent = nullptr);
    QString text() const;
    void setText(const QString &text);
    QLineEdit *edit() const { return m_edit; }
    bool isClearButtonVisible() const;
    // The narrowest width that shows the whole prompt; a given width grows to it.
    int promptWidth() const;
    // One Ctrl+F for the window: it focuses the visible search field of the page shown.
    static void installFindShortcut(QWidget *window);

Q_SIGNALS:
    void textChanged(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *) override;

private:
    QLineEdit *m_edit;
    RoundIconButton *m_clear;
};

// Segments of (value, title, symbol); the selection is a value, matching no option is allowed.
// Each segment acts as a pressable button (a release outside the pressed segment cancels), and the
// thumb glides to a new selection on the kit's spring (it jumps with reduce motion).
class GlassSegmented : public QWidget {
    Q_OBJECT
public:
    struct Option {
        QVariant value;
        QString title;
        QString symbol;
    };
    static constexpr int segmentHeight = 30;

    explicit GlassSegmented(std::vector<Option> options, QWidget *parent = nullptr);
    void setSelection(const QVariant &value);
    QVariant selection() const { return m_selection; }
    // The segment holding the thumb, or none.
    std::optional<int> selectedIndex() const;
    QRect segmentRect(int index) const;
    int count() const { return int(m_options.size()); }
    // The untranslated title of a segment, and the one shown.
    QString optionTitle(int index) const { return m_options.at(index).title; }
    QString shownTitle(int index) const { return TextMeaning::translateIn(m_titleContext, optionTitle(index)); }
    // Titles whose word means something else elsewhere are looked up as "<context>|<title>" first.
    void setTitleContext(const QString &context);
    QSize sizeHint() const override;
    // As narrow as the control gets with every title whole in its selected face: a layout that
    // has less room wraps or grows rather than cutting titles.
    QSize minimumSizeHint() const override;

    // The thumb where it is drawn now (between two segments while it glides); empty without one.
    QRectF thumbRect() const;
    QVariantAnimation *thumbAnimation() const;
    // The segment held down by the pointer, and how far its press look has gone (0 at rest, 1
    // pressed; the spring may pass 1 a little).
    std::optional<int> pressedIndex() const { return m_pressed; }
    double pressAmount() const;
    QVariantAnimation *pressAnimation() const;

Q_SIGNALS:
    void selectionChanged(const QVariant &value);

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    // The arrow keys, Home and End move the selection, as in a group of radio buttons.
    void keyPressEvent(QKeyEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;

private:
    std::optional<int> segmentAt(const QPointF &pos) const;
    // The painter scaled about `centre` and faded for the press look.
    void applyPress(QPainter &p, const QPointF &centre) const;

    std::vector<Option> m_options;
    QString m_titleContext;
    QVariant m_selection;
    // The thumb glides from `m_thumbFrom` to the selected segment as the spring goes 0 → 1.
    QRectF m_thumbFrom;
    SpringTransition *m_glide;
    std::optional<int> m_pressed;
    // The segment the press look belongs to: the held one, or the last while it springs back.
    int m_pressLook = -1;
    SpringTransition *m_press;
};

// Typed values over GlassSegmented's variants.
template <typename T>
class Segmented : public GlassSegmented {
public:
    struct TypedOption {
        T value;
        QString title;
        QString symbol;
    };
    explicit Segmented(const std::vector<TypedOption> &options, QWidget *parent = nullptr)
        : GlassSegmented(wrap(options), parent)
    {
    }
    void setValue(const T &value) { setSelection(QVariant::fromValue(value)); }
    std::optional<T> value() const
    {
        if (!selection().isValid() || !selection().template canConvert<T>())
            return std::nullopt;
        return selection().template value<T>();
    }

private:
    static std::vector<Option> wrap(const std::vector<TypedOption> &options)
    {
        std::vector<Option> out;
        for (const auto &o : options)
            out.push_back({QVariant::fromValue(o.value), o.title, o.symbol});
        return out;
    }
};

class BigNumber : public QWidget {
    Q_OBJECT
public:
    BigNumber(const QString &value, const QString &unit, int width, double size, QWidget *parent = nullptr);
    void setValue(const QString &value);
    // The text shown now (it counts toward the value while animating).
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_unit;
    double m_size;
    double m_shown = 0;
    int m_decimals = 0;
    QVariantAnimation *m_animation = nullptr;
};

// A page: the header over a scroll area; the header's trailing edge follows the scroll content.
class PageColumn : public QWidget {
    Q_OBJECT
public:
    PageColumn(PaneHeader *header, QWidget *content, QWidget *parent = nullptr);
    QScrollArea *scrollArea() const { return m_scroll; }
    int inset() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void updateInset();
    PaneHeader *m_header;
    QScrollArea *m_scroll;
};

// A card title: a small symbol and the heading, 7 apart.
class CardTitle : public QWidget {
    Q_OBJECT
public:
    CardTitle(const QString &text, const QString &symbol, QWidget *parent = nullptr);
};

// A section title of a list page.
class SectionTitle : public QWidget {
    Q_OBJECT
public:
    explicit SectionTitle(const QString &text, QWidget *parent = nullptr);
};

// Puts `content` on a card: padding 20, radius 16, content at the top leading corner.
class CardSurface;
CardSurface *cardModifier(QWidget *content, QWidget *parent = nullptr);
