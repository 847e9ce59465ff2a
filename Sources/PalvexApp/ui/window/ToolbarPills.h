// The pill group at the top right of the main window: the system proxy pill and the enhanced
// mode pill on a rounded plate.
#pragma once

#include "WindowRules.h"

#include "ui/kit/StatusControls.h"

#include <QWidget>

class Core;
struct UiContext;

// "系统代理": on while the proxy is on or a switch to it waits; tinted as a warning while it is on
// with no core; enabled when no preview attachment is set, a switch may act and the profile has a
// listener to point the proxy at.
class SystemProxyPill : public TogglePill {
    Q_OBJECT
public:
    explicit SystemProxyPill(UiContext &context, QWidget *parent = nullptr);

    WindowRules::ProxyPillLook look() const { return m_look; }
    static WindowRules::ProxyPillInputs inputs(const Core &core);
    void apply(const WindowRules::ProxyPillLook &look);

private:
    void follow();

    UiContext &m_context;
    WindowRules::ProxyPillLook m_look;
};

class ToolbarPills : public QWidget {
    Q_OBJECT
public:
    explicit ToolbarPills(UiContext &context, QWidget *parent = nullptr);
    SystemProxyPill *systemProxy() const { return m_systemProxy; }
    EnhancedModePill *enhancedMode() const { return m_enhanced; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    SystemProxyPill *m_systemProxy = nullptr;
    EnhancedModePill *m_enhanced = nullptr;
};
