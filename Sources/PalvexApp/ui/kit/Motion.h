// Entrances, the page fade-in and the faded top edge of a scroll area, without QGraphicsEffect:
// an overlay in the page colour, painted above the content and transparent to the mouse, fades
// away (entrances) or stays as a gradient (the scroll area's top edge).
#pragma once

#include "DesignSystem.h"

#include <QPixmap>
#include <QWidget>

class QVariantAnimation;

class FadeOverlay : public QWidget {
    Q_OBJECT
public:
    enum class Kind { solid, topGradient };
    FadeOverlay(QWidget *target, Kind kind, int gradientHeight = 0);
    void setCover(double cover); // 1: the content is hidden, 0: fully shown
    double cover() const { return m_cover; }
    // An entrance draws a picture of the content taken as it starts, moved down by `rise` × cover
    // pixels and faded in over the page colour, so the item rises without leaving its layout.
    void setRise(double rise) { m_rise = rise; }
    double offset() const { return m_snapshot.isNull() ? 0 : m_rise * m_cover; }
    void takeSnapshot();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *) override;

private:
    QWidget *m_target;
    Kind m_kind;
    int m_height;
    double m_cover = 1;
    double m_rise = 0;
    QPixmap m_snapshot;
};

namespace Motion {

// The item at `index` of a list rises into place after entranceDelay(index) with the entrance
// spring; with reduce motion it is shown at once. Returns the overlay while it runs, else null.
FadeOverlay *entrance(QWidget *item, int index);
// A page column fades in over 0.18 s, ease-out.
FadeOverlay *paneAppear(QWidget *column);
// The top `height` pixels of the scroll area's viewport fade out toward its top edge.
FadeOverlay *fadeScrollTop(QWidget *viewport, int height);

} // namespace Motion
