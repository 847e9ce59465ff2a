// The kit's buttons, painted from the tokens: the primary and secondary capsule buttons, the
// round icon button and the press-only button. Texts are shown as given (callers translate).
#pragma once

#include "DesignSystem.h"

#include <QAbstractButton>
#include <QPointer>

#include <optional>

class QMenu;
class QVariantAnimation;

// Shared by every kit button: hover tracking, the pressed animation (scale 0.97, opacity 0.85) and
// the keyboard focus ring drawn over the button's own painting.
class KitButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit KitButton(QWidget *parent = nullptr);
    bool hovering() const { return m_hovering; }
    // 0 at rest, 1 fully pressed.
    qreal pressAmount() const { return m_press; }
    // Hover and pressed are set directly by tests and pictures.
    void setHovering(bool on);

protected:
    bool event(QEvent *e) override;
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void changeEvent(QEvent *e) override;
    // The corner radius of the focus ring; a capsule by default.
    virtual double focusRadius() const { return height() / 2.0; }
    // Called after the hover changed; repaints unless a button animates it.
    virtual void hoveringChanged() { update(); }
    // The painter scaled about the centre for the pressed state.
    void applyPress(QPainter &p) const;

private:
    void animatePress(bool down);

    bool m_hovering = false;
    qreal m_press = 0;
    QVariantAnimation *m_animation = nullptr;
};

class CapsuleButton : public KitButton {
    Q_OBJECT
public:
    enum class Kind { primary, secondary };
    static constexpr int radius = 9;

    explicit CapsuleButton(const QString &text, Kind kind = Kind::secondary, QWidget *parent = nullptr);
    void setKind(Kind kind);
    void setLarge(bool on);
    void setFill(bool on);
    void setSymbol(const QString &symbol);
    // The secondary kind's title and symbol colour (a destructive action's failure colour).
    void setForeground(std::optional<DS::ColorToken> tone);
    Kind kind() const { return m_kind; }

    int horizontalPadding() const { return m_large ? 18 : 14; }
    int minimumHeight() const { return m_large ? 36 : 34; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    // Draws the symbol in its square box, in the title's colour (a button may draw something else there).
    virtual void paintSymbol(QPainter &p, const QRectF &box, const QColor &color);
    QFont titleFont() const;

private:
    Kind m_kind;
    bool m_large = false;
    bool m_fill = false;
    QString m_symbol;
    std::optional<DS::ColorToken> m_foreground;
};

// A text button drawn as a link: its title in a token's colour (the accent), resolved when it
// is painted, underlined while hovered.
class TextLink : public KitButton {
    Q_OBJECT
public:
    explicit TextLink(const QString &text, DS::FontToken font = DS::FontToken::small, QWidget *parent = nullptr);
    void setTone(DS::ColorToken tone);
    DS::ColorToken tone() const { return m_tone; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;
    double focusRadius() const override { return 6; }

private:
    DS::ColorToken m_tone = DS::ColorToken::accent;
};

// A bare symbol that opens its menu below it: borderless, in the secondary ink, on a well while
// hovered.
class MenuGlyphButton : public KitButton {
    Q_OBJECT
public:
    MenuGlyphButton(const QString &symbol, int glyphSize, QWidget *parent = nullptr);
    void setMenu(QMenu *menu);
    QMenu *menu() const;
    QSize sizeHint() const override { return {m_size + 10, m_size + 10}; }

protected:
    void paintEvent(QPaintEvent *) override;
    double focusRadius() const override { return 7; }

private:
    QString m_symbol;
    int m_size;
    QPointer<QMenu> m_menu;
};

class RoundIconButton : public KitButton {
    Q_OBJECT
public:
    static constexpr int diameter = 30;
    explicit RoundIconButton(const QString &symbol, bool prominent = false, QWidget *parent = nullptr);
    void setProminent(bool on);
    void setSymbol(const QString &symbol);
    QSize sizeHint() const override { return {diameter, diameter}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_symbol;
    bool m_prominent;
};
