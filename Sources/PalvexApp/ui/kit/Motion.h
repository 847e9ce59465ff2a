// Entrances, the page fade-in and the faded top edge of a scroll area, without QGraphicsEffect:
// an overlay in the page colour, painted above the content and transparent to the mouse, fades
// away (entrances) or stays as a gradient (the scroll area's top edge).
#pragma once

#include "DesignSystem.h"

#include <QPixmap>
#include <QPointer>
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

// The stand-in for a banner while it moves in from (or out to) the top edge of its column: a
// picture of the banner, drawn `progress` × its height tall, shifted up by the rest and faded by
// the same amount. It takes the banner's place in the column's box layout for as long as it runs.
class SlideGhost : public QWidget {
    Q_OBJECT
public:
    SlideGhost(QWidget *banner, const QPixmap &picture, int height, bool entering);
    QWidget *banner() const { return m_banner; }
    bool entering() const { return m_entering; }
    double progress() const { return m_progress; }
    const QPixmap &picture() const { return m_picture; }
    QVariantAnimation *animation() const { return m_animation; }
    // Turns an entrance into an exit from where it stands.
    void leave();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void setProgress(double progress);
    void run(double from, double to);

    QPointer<QWidget> m_banner;
    QPixmap m_picture;
    int m_height;
    bool m_entering;
    double m_progress;
    QVariantAnimation *m_animation;
};

namespace Motion {

// Whether `widget` animates a change: not with reduce motion, and not while it is hidden (a
// change nobody sees jumps to its end).
bool animates(const QWidget *widget);

// Shows `banner`, a widget of its parent's box layout, moving in from the top edge with a fade
// (DS.spring); it is shown at once when nothing animates. The banner stays hidden until its
// picture has arrived. Returns the stand-in while it runs, else null.
SlideGhost *moveIn(QWidget *banner);
// `banner` is about to be hidden or deleted: a picture of it moves out to the top edge with a
// fade, keeping its place in the column until it has gone. Null when nothing animates.
SlideGhost *moveOut(QWidget *banner);
// The stand-in of `banner` while it moves, else null.
SlideGhost *ghostOf(const QWidget *banner);

// The item at `index` of a list rises into place after entranceDelay(index) with the entrance
// spring; with reduce motion it is shown at once. Returns the overlay while it runs, else null.
FadeOverlay *entrance(QWidget *item, int index);
// A page column fades in over 0.18 s, ease-out.
FadeOverlay *paneAppear(QWidget *column);
// The top `height` pixels of the scroll area's viewport fade out toward its top edge.
FadeOverlay *fadeScrollTop(QWidget *viewport, int height);

} // namespace Motion
