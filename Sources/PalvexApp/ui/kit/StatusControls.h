// Small controls showing the run state, switching the takeover and showing latency tests. Each
// paints the result of its rule in KitRules; the takeover and latency ones show the state the page
// sets and report a click as a request, which the page turns into a command.
#pragma once

#include "Buttons.h"
#include "KitRules.h"
#include "Pulse.h"

#include "system/Takeover.h"

#include <QImage>
#include <QWidget>

class QVariantAnimation;
class SpringTransition;

class StatusDot : public QWidget {
    Q_OBJECT
public:
    static constexpr int dotSize = 8;
    explicit StatusDot(RunState state = RunState::stopped, QWidget *parent = nullptr);
    void setState(RunState state);
    const Pulse &pulse() const { return *m_pulse; }
    Pulse &pulse() { return *m_pulse; }
    QSize sizeHint() const override { return {18, 18}; } // room for the pulse
    // The dot's colour as drawn: a new state colour springs from the colour shown before
    // (response 0.5 s, critically damped).
    QColor shownColor() const;
    SpringTransition &colorChange() const { return *m_colorChange; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    RunState m_state;
    Pulse *m_pulse;
    SpringTransition *m_colorChange;
    QColor m_fromColor;
};

class StatusOrb : public QWidget {
    Q_OBJECT
public:
    static constexpr int orbSize = 44;
    explicit StatusOrb(RunState state = RunState::stopped, QWidget *parent = nullptr);
    void setState(RunState state);
    const Pulse &pulse() const { return *m_pulse; }
    // A new state symbol springs (DS.spring) the whole orb from the look shown before: the
    // colour mixes over, the old symbol shrinks and fades as the new one grows in.
    QColor shownTone() const;
    SpringTransition &symbolChange() const { return *m_symbolChange; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    RunState m_state;
    Pulse *m_pulse;
    SpringTransition *m_symbolChange;
    QColor m_fromTone;
    QString m_fromSymbol;
    QImage m_face; // pictures of the disc with its symbol and of the ring, drawn again on a change
    QImage m_ring;
};

class IconTile : public QWidget {
    Q_OBJECT
public:
    IconTile(const QString &symbol, bool on, int size, DS::ColorToken tone, QWidget *parent = nullptr);
    void setOn(bool on);
    void setSymbol(const QString &symbol);
    // The fill of the on look.
    void setTone(DS::ColorToken tone);
    DS::ColorToken tone() const { return m_tone; }
    // Room around the tile, so that it can grow (a hovered settings row scales it) within its
    // widget; the tile stays centred.
    void setBleed(int bleed);
    int bleed() const { return m_bleed; }
    // The tile's scale about its centre.
    void setScale(double scale);
    double scale() const { return m_scale; }
    // How far the tile shows its on look, 0 to 1: a change of `on` springs (DS.spring), the fill
    // and symbol colours mixing and the plain and filled symbols crossing over.
    SpringTransition &onChange() const { return *m_onChange; }
    QColor shownFill() const;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_symbol;
    bool m_on;
    int m_size;
    DS::ColorToken m_tone;
    int m_bleed = 0;
    double m_scale = 1;
    SpringTransition *m_onChange;
};

class TogglePill : public KitButton {
    Q_OBJECT
public:
    static constexpr int pillHeight = 28;
    TogglePill(const QString &title, const QString &symbol, QWidget *parent = nullptr);
    void setOn(bool on);
    void setWarning(bool on);
    bool isOn() const { return m_on; }
    KitRules::PillTint tint() const { return KitRules::pillTint(m_on, m_warning); }
    QSize sizeHint() const override;
    // How far the pill shows its on look and its hover wash, 0 to 1: a change of `on` springs
    // (and bounces the symbol), a change of the hover eases out over 0.15 s; both jump with
    // reduce motion or while hidden.
    double onLevel() const;
    double hoverLevel() const;
    double symbolScale() const { return m_symbolScale; }
    QVariantAnimation *onSpring() const;
    QVariantAnimation *hoverFade() const;
    QVariantAnimation *symbolBounce() const { return m_bounce; }

protected:
    void paintEvent(QPaintEvent *) override;
    void hoveringChanged() override;
    // A click asks the model; the pill turns when setOn says so.
    void nextCheckState() override { }

private:
    QString m_title;
    QString m_symbol;
    bool m_on = false;
    bool m_warning = false;
    double m_symbolScale = 1;
    SpringTransition *m_onSpring;
    SpringTransition *m_hoverFade;
    QVariantAnimation *m_bounce;
};

class LatencyBadge : public QWidget {
    Q_OBJECT
public:
    static constexpr int badgeWidth = 64;
    explicit LatencyBadge(QWidget *parent = nullptr);
    void setLatency(std::optional<qint64> latency, bool testing);
    KitRules::LatencyBadgeLook look() const { return KitRules::latencyBadge(m_latency, m_testing); }
    // A new text springs (response 0.4 s, critically damped) from what was shown: the colours
    // mix over, the old text rises out as the new one rises in, the dot fades in or out.
    SpringTransition &textChange() const { return *m_textChange; }
    QColor shownTextColor() const;
    // The text leaving while a change runs, else empty.
    QString leavingText() const;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    // What the badge draws at the end of a change.
    struct Shown {
        QString text;
        QColor textColor;
        QColor dotColor; // transparent without a dot
        double textWidth = 0;
    };
    Shown target() const;
    Shown shown() const;

    std::optional<qint64> m_latency;
    bool m_testing = false;
    SpringTransition *m_textChange;
    Shown m_from;
};

// The takeover inputs of the enabling rule, as the core publishes them.
struct TakeoverGate {
    bool attached = false;
    bool workerRunning = false;
    bool canToggleTakeover = true;
    bool enabled() const { return KitRules::takeoverControlEnabled(attached, workerRunning, canToggleTakeover); }
};

class SystemProxyButton : public CapsuleButton {
    Q_OBJECT
public:
    explicit SystemProxyButton(QWidget *parent = nullptr);
    void setDisplayedOn(bool on);
    void setGate(const TakeoverGate &gate);
    bool displayedOn() const { return m_displayedOn; }

Q_SIGNALS:
    // A click: the system proxy the other way round from what is shown.
    void systemProxyRequested(bool on);

private:
    void refresh();
    bool m_displayedOn = false;
};

class EnhancedModePill : public TogglePill {
    Q_OBJECT
public:
    explicit EnhancedModePill(QWidget *parent = nullptr);
    // What the pill shows, and the mode to return to when it is turned off.
    void setDisplayed(bool on, TakeoverMode returnTarget);
    void setGate(const TakeoverGate &gate);

Q_SIGNALS:
    // A click: enhanced mode when off, else the mode to return to.
    void takeoverRequested(TakeoverMode target);

private:
    TakeoverMode m_returnTarget = TakeoverMode::off;
};

class TestAllLatencyButton : public CapsuleButton {
    Q_OBJECT
public:
    // A click is the button's clicked(): the page starts the tests.
    explicit TestAllLatencyButton(QWidget *parent = nullptr);
    void setProgress(bool measuring, int total, int remaining, bool canTestNodes);
    KitRules::TestAllLook look() const { return m_look; }
    // One turn of the spinner shown while measuring; runs only while shown (tests drive its time).
    QVariantAnimation *spinner() const { return m_spin; }
    // As wide as the widest label the current run can show, so the count never moves the row.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintSymbol(QPainter &p, const QRectF &box, const QColor &color) override;
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;

private:
    void followSpinner();
    KitRules::TestAllLook m_look;
    int m_total = 0;
    QVariantAnimation *m_spin;
};
