// The banners over the page of the main window, each present only while its condition holds:
// the last action's error, a problem in the background, the update, another program's system proxy, a profile switch under
// way, and our system proxy left on with no core behind it. Each moves in from the top edge with
// a fade and leaves the same way (at once with reduce motion or while the window is hidden).
#pragma once

#include "engine/ProblemNotice.h"
#include "ui/kit/Notices.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>

class Core;
class Defaults;
class OtherProxyCapsule;
class QVBoxLayout;
class TokenLabel;
class UpdateAvailableBanner;
class Updater;
struct UiContext;

// A small turning arc, still with reduce motion; it turns only while shown.
class BusySpinner : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(QWidget *parent = nullptr);
    QSize sizeHint() const override { return { 14, 14 }; }
    bool turning() const { return m_timer != 0; }

protected:
    void paintEvent(QPaintEvent *) override;
    void timerEvent(QTimerEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    int m_angle = 0;
    int m_timer = 0;
};

// "系统代理正由其他程序使用" and the other program's entries, in a warning capsule.
class OtherProxyNotice : public QWidget {
    Q_OBJECT
public:
    static constexpr int capsuleHeight = 28;
    explicit OtherProxyNotice(QWidget *parent = nullptr);
    void setDescription(const QString &description);
    QString detail() const;

private:
    OtherProxyCapsule *m_capsule = nullptr;
};

// "正在切换到「name」…" beside a spinner.
class SwitchingNotice : public QWidget {
    Q_OBJECT
public:
    explicit SwitchingNotice(QWidget *parent = nullptr);
    void setProfile(const QString &profile);
    QString text() const;
    BusySpinner *spinner() const { return m_spinner; }

private:
    TokenLabel *m_text = nullptr;
    BusySpinner *m_spinner = nullptr;
};

class WindowBanners : public QWidget {
    Q_OBJECT
public:
    WindowBanners(UiContext &context, Updater *updater, QWidget *parent = nullptr);

    ErrorBanner *errorBanner() const { return m_error; }
    // A passive problem notice (a background download at the core's start), without a sheet.
    QWidget *problemBanner() const { return m_problem; }
    UpdateAvailableBanner *updateBanner() const { return m_update; }
    OtherProxyNotice *otherProxyNotice() const { return m_otherProxy; }
    SwitchingNotice *switchingNotice() const { return m_switching; }
    NoticeCard *coreStoppedNotice() const { return m_coreStopped; }

    // A passive problem notice as a warning banner; its close button runs `dismiss`.
    static QWidget *makeProblemBanner(const ProblemNotice &notice, std::function<void()> dismiss, QWidget *parent);
    // "系统代理已开启，但内核未运行" with its two buttons, padded as a banner.
    static QWidget *makeCoreStoppedNotice(UiContext &context, QWidget *parent);

private:
    void refresh();
    void refreshError();
    void refreshProblem();
    // The banner moves out to the top edge; the caller deletes it.
    static void leave(QWidget *banner);

    UiContext &m_context;
    Core &m_core;
    QVBoxLayout *m_column = nullptr;
    QPointer<ErrorBanner> m_error;
    QString m_errorMessage;
    QPointer<QWidget> m_problem;
    QUuid m_problemID;
    QString m_problemText;
    UpdateAvailableBanner *m_update = nullptr;
    QPointer<OtherProxyNotice> m_otherProxy;
    QPointer<SwitchingNotice> m_switching;
    QPointer<NoticeCard> m_coreStopped;
    QPointer<QWidget> m_coreStoppedBox;
};
