// Backgrounds every page and sheet sits on: the card, plain and recessed fills, the tinted alert
// background. Each widget paints itself (shadow included) from the tokens of its window's scheme.
#pragma once

#include "DesignSystem.h"

#include <QWidget>

class QPainter;

namespace Surfaces {

// Room a card keeps around itself for its shadow (offset 1 down, blur up to 8).
inline constexpr int shadowMargin = 8;

struct Shadow {
    double opacity;
    double blur;
};
Shadow cardShadow(DS::Scheme scheme);

// The card: surface fill, 0.5 hairline border, the 1.5 accent border at 0.7 when highlighted,
// and the scheme's soft shadow, for a card occupying `card`.
void paintCard(QPainter &p, const QRectF &card, qreal radius, bool highlighted, DS::Scheme scheme);
void paintAlert(QPainter &p, const QRectF &rect, const QColor &tone, DS::Scheme scheme);
// `hollow`: an opaque shape is drawn over it next, and hides the shadow's middle, which is left out.
void paintShadow(QPainter &p, const QRectF &shape, qreal radius, const Shadow &shadow, bool hollow = false);

} // namespace Surfaces

class CardSurface : public QWidget {
    Q_OBJECT
public:
    explicit CardSurface(QWidget *parent = nullptr);
    void setRadius(qreal radius);
    void setHighlighted(bool on);
    void setMaterial(bool on) { m_material = on; } // carried; draws the same card
    bool highlighted() const { return m_highlighted; }
    QRectF cardRect() const;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    qreal m_radius = 16;
    bool m_highlighted = false;
    bool m_material = false;
};

class AlertSurface : public QWidget {
    Q_OBJECT
public:
    explicit AlertSurface(DS::ColorToken tone, QWidget *parent = nullptr);
    void setTone(DS::ColorToken tone);
    DS::ColorToken tone() const { return m_tone; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    DS::ColorToken m_tone;
};

// A plain fill in a shape: solid, surface, well or page-wide fill.
class FillSurface : public QWidget {
    Q_OBJECT
public:
    enum class Shape { rectangle, rounded, circle, capsule };
    FillSurface(DS::ColorToken fill, Shape shape, qreal radius = 0, QWidget *parent = nullptr);
    void setFill(DS::ColorToken fill);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    DS::ColorToken m_fill;
    Shape m_shape;
    qreal m_radius;
};

// The system glass of newer desktops: this desktop has none, so the view stays as it is.
inline QWidget *glassSurface(QWidget *view) { return view; }
