// A tray host that records what the status item gives it, and operations that record what the
// menu starts instead of running them.
#pragma once

#include "IdleCommands.h"
#include "ScriptedLatency.h"
#include "ScriptedRouting.h"
#include "ScriptedTakeover.h"
#include "ui/context/UiContext.h"
#include "ui/menubar/TrayIcon.h"

#include "api/APIError.h"

#include <QMenu>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

// Each setter keeps only the last value it was given. The icon and tool tip setters also count
// their calls, so a test can tell a repeated update from no update at all.
class FakeTrayIcon final : public TrayIcon {
public:
    // The availability is fixed at construction, and isAvailable reports it unchanged for the
    // object's whole life.
    explicit FakeTrayIcon(bool available = true) : m_available(available) { }

    bool isAvailable() const override { return m_available; }
    void setIcon(const QIcon &icon) override
    {
        this->icon = icon;
        ++iconsSet;
    }
    void setToolTip(const QString &text) override
    {
        toolTip = text;
        ++toolTipsSet;
    }
    void setVisible(bool visible) override { this->visible = visible; }
    void setContextMenu(QMenu *menu) override { contextMenu = menu; }
    void setLabel(const QString &text, const QString &guide) override
    {
        label = text;
        labelGuide = guide;
    }
    bool showsLabel() const override { return labels; }
    // Emits activated, as the host does when the user clicks the item, so a test can drive the
    // status item's click handling.
    void click() { Q_EMIT activated(); }

    QIcon icon;
    int iconsSet = 0;
    QString toolTip;
    int toolTipsSet = 0;
    bool visible = false;
    // The QPointer turns null once the menu is destroyed, so a test reads a deleted menu as null
    // instead of a dangling pointer.
    QPointer<QMenu> contextMenu;
    QString label;
    QString labelGuide;
    bool labels = true; // whether the host draws the label

private:
    bool m_available;
};

// Stands in for the real operations. Every operation appends one line to `calls` and runs nothing,
// so a test checks what was started, and in what order, by comparing that list.
class RecordingActions final : public CoreActions, public NoConfigCommands {
public:
    EngineCommands commands() override
    {
        // This object fills three of the command slots itself. The public IP, live and run slots
        // get idle members.
        return { takeover, routing, latency, m_publicIP, m_live, *this, *this, *this, m_run };
    }
    QStringList calls;
    // The concerns' commands, recorded into `calls` as well.
    ScriptedRouting routing { calls };
    ScriptedLatency latency { calls };
    // When set, updateSubscriptions yields this text as its failure. When left empty, it yields
    // nullopt.
    std::optional<QString> updateFailure;
    // When set, switchProfile throws an APIError with this message after recording the call.
    std::optional<QString> switchFailure;

    TakeoverCommandsOf<RecordingActions> takeover { *this };
    void setSystemProxy(bool on) { calls << QStringLiteral("setSystemProxy ") + (on ? QStringLiteral("on") : QStringLiteral("off")); }
    void requestTakeover(TakeoverMode target, TakeoverControl control, bool keepCoreOnDisable)
    {
        // For example, an enhancedMode request with keepCoreOnDisable set records "requestTakeover
        // <mode> enhancedMode keep". Any other control is written as systemProxy, and " keep" is
        // left off when the flag is false.
        calls << QStringLiteral("requestTakeover ") + Takeover::toString(target)
            + (control == TakeoverControl::enhancedMode ? QStringLiteral(" enhancedMode") : QStringLiteral(" systemProxy"))
            + (keepCoreOnDisable ? QStringLiteral(" keep") : QString());
    }
    void reload() override { calls << QStringLiteral("reload"); }
    QCoro::Task<std::optional<QString>> updateSubscriptions() override
    {
        calls << QStringLiteral("updateSubscriptions");
        co_return updateFailure;
    }
    QCoro::Task<> switchProfile(QString name) override
    {
        calls << QStringLiteral("switchProfile ") + name;
        // The call is recorded before the throw, so a failed switch still shows up in `calls`.
        if (switchFailure)
            throw APIError { *switchFailure, std::nullopt };
        co_return;
    }

private:
    IdlePublicIP m_publicIP;
    IdleLive m_live;
    IdleRun m_run;
};

class RecordingClipboard final : public Clipboard {
public:
    QStringList texts;
    void setText(const QString &text) override { texts << text; }
};
