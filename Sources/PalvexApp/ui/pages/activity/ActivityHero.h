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
class RoundIconButton;
class SmallSpinner;
class StatusOrb;
class SystemProxyButton;
class TokenLabel;
struct UiContext;

class ActivityHero : public CardSurface {
    Q_OBJECT
public:
    ActivityHero(UiContext &context, ActivityNavigation navigation, QWidget *parent = nullptr);

    // What shows now (untranslated titles).
    QString title() const { return m_shown.title; }
    QString detail() const { return m_shown.detail; }
    bool reloadSpinning() const { return m_shown.reloading; }
    StatusOrb *orb() const { return m_orb; }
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
    TokenLabel *m_title;
    TokenLabel *m_detail;
    RoundIconButton *m_reload;
    SmallSpinner *m_spinner;
    SystemProxyButton *m_proxy;
    NoticeCard *m_notice;
};
