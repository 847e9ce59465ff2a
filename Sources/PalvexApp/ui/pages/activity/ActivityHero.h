// The activity page's hero card: the run state's orb, title and detail line, the reload button
// (a spinner while reloading) and the system proxy switch, and, while the profile has no proxy
// and no subscription, the notice that leads to adding some. It follows Core's status, profile
// and takeover, and changes only what differs from what it shows.
#pragma once

#include "ActivityNavigation.h"

#include "ui/kit/Surfaces.h"

#include "engine/CoreState.h"

#include <QString>

class NoticeCard;
class QVariantAnimation;
class RoundIconButton;
class SmallSpinner;
class StatusOrb;
class SystemProxyButton;
class TokenLabel;
struct UiContext;

// The state title in the display face: a new title fades in over the old one (DS.spring), at once
// when nothing animates.
class HeroTitle : public QWidget {
    Q_OBJECT
public:
    explicit HeroTitle(QWidget *parent = nullptr);
    // The text as shown (translated by the caller).
    void setText(const QString &text);
    QString text() const { return m_text; }
    QVariantAnimation *fade() const { return m_animation; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QFont titleFont() const;
    QString m_text;
    QString m_previous;
    double m_shown = 1; // 1: the new text fully shown
    QVariantAnimation *m_animation;
};

class ActivityHero : public CardSurface {
    Q_OBJECT
public:
    ActivityHero(UiContext &context, ActivityNavigation navigation, QWidget *parent = nullptr);

    // What shows now (untranslated titles).
    QString title() const { return m_shown.title; }
    QString detail() const { return m_shown.detail; }
    bool reloadSpinning() const { return m_shown.reloading; }
    StatusOrb *orb() const { return m_orb; }
    HeroTitle *titleLabel() const { return m_title; }
    TokenLabel *detailLabel() const { return m_detail; }
    RoundIconButton *reloadButton() const { return m_reload; }
    SystemProxyButton *systemProxyButton() const { return m_proxy; }
    NoticeCard *notice() const { return m_notice; }
    bool noticeShown() const { return m_shown.notice; }
    // How many times a part was drawn anew, for tests that check a signal changed nothing.
    int redraws() const { return m_redraws; }

private:
    void refresh();

    struct Shown {
        CoreState state;
        QString title;
        QString detail;
        bool reloading = false;
        bool reloadEnabled = false;
        bool coreRunning = false;
        bool notice = false;
        bool operator==(const Shown &) const = default;
    };

    UiContext &m_context;
    ActivityNavigation m_navigation;
    bool m_started = false;
    Shown m_shown;
    int m_redraws = 0;
    StatusOrb *m_orb;
    HeroTitle *m_title;
    TokenLabel *m_detail;
    RoundIconButton *m_reload;
    SmallSpinner *m_spinner;
    SystemProxyButton *m_proxy;
    NoticeCard *m_notice;
};
