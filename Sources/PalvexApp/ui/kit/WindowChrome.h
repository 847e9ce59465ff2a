// What sits behind the main window's content: the page backdrop, overlay scroll bars for every
// scroll area (an application style hint), and the report of whether the window is really on
// screen.
#pragma once

#include "ui/kit/DesignSystem.h"

#include <QImage>
#include <QPointer>
#include <QProxyStyle>
#include <QWidget>

#include <functional>

// The detail column's background: DS.page to DS.pageDeep from top to bottom, with a radial wash
// of the accent from the middle of the top edge (0.035 in the dark scheme, 0.02 in the light).
class Backdrop : public QWidget {
    Q_OBJECT
public:
    explicit Backdrop(QWidget *parent = nullptr);

    static double washOpacity(DS::Scheme scheme) { return scheme == DS::Scheme::dark ? 0.035 : 0.02; }
    // The backdrop of that size and scheme.
    static QImage render(QSize size, DS::Scheme scheme);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QImage m_cache;
    DS::Scheme m_cacheScheme = DS::Scheme::light;
};

// Transient (overlay) scroll bars, which appear over the content while it scrolls.
class OverlayScrollStyle : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
        QStyleHintReturn *returnData = nullptr) const override;

    // Wraps the application's style once; later calls change nothing.
    static void install();
};

// Reports the window's visibility after each show, hide, close, state change and exposure,
// queued, repeats included: visible = shown, not minimised and exposed (X11 and Wayland tell
// nothing of occlusion). A close reports false at once, since the window may be gone before a
// queued report runs.
class WindowVisibilityObserver : public QObject {
    Q_OBJECT
public:
    WindowVisibilityObserver(QWidget *window, std::function<void(bool)> changed);

    static bool isReallyVisible(const QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchHandle();
    void scheduleReport();

    QWidget *m_window;
    QPointer<QObject> m_handle;
    std::function<void(bool)> m_changed;
};
