// A subscription's change notice on the page: "「<source>」已更新：<summary>", how long ago, and
// the names it added and removed behind "查看变动". Its close button hands the dismissal back.
#pragma once

#include "engine/LiveTypes.h"
#include "ui/kit/DesignSystem.h"

#include <QDateTime>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QHBoxLayout;
class TextLink;
class TokenLabel;
class RoundIconButton;

class SubscriptionNoticeBanner : public QWidget {
    Q_OBJECT
public:
    // More names than this show the first ones and "等 <total> 个".
    static constexpr int shownNames = 8;

    SubscriptionNoticeBanner(SubscriptionNotice notice, std::function<void()> dismiss,
                             std::function<QDateTime()> clock, QWidget *parent = nullptr);

    const SubscriptionNotice &notice() const { return m_notice; }
    bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    // The relative time again, at the clock's now.
    void refreshTime();

    QString titleText() const;
    QString timeText() const;
    TextLink *toggle() const { return m_toggle; }
    QAbstractButton *closeButton() const;
    // The lists' box (hidden while folded) and its shown lines, for tests.
    QWidget *changes() const { return m_changes; }
    QStringList changeLines() const;

    // A heading, the first names and the "等" line, in the tone.
    static QWidget *changeList(const QString &title, const QStringList &names, DS::ColorToken tone,
                               QWidget *parent);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    SubscriptionNotice m_notice;
    std::function<void()> m_dismiss;
    std::function<QDateTime()> m_clock;
    bool m_expanded = false;
    TokenLabel *m_title = nullptr;
    TokenLabel *m_time = nullptr;
    TextLink *m_toggle = nullptr;
    QAbstractButton *m_close = nullptr;
    QWidget *m_changes = nullptr;
};
