/*
 * Builds the settings cards for the system proxy, enhanced mode, the HTTP and SOCKS5 listeners,
 * the control API and the current profile. Each constructor wires its controls, attaches a
 * CoreWatch whose changed signal calls refresh, and then calls refresh once, so the card shows
 * Core's state from the start. Refresh reads Core, hands plain values to the SettingsCardRules
 * functions and applies the look they return; no status is worked out here. Switch clicks send a
 * request through the UiContext commands and refresh at once.
 */
#include "ProxyCards.h"

#include "SettingsCardRules.h"

#include "ui/kit/Buttons.h"
#include "ui/context/CoreWatch.h"
#include "ui/context/UiContext.h"
#include "ui/menubar/StatusMenuParts.h"

#include "config/ProfileStore.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/TakeoverOperations.h"

#include "Platform/FileReveal.h"
#include "Platform/Localization.h"

#include <QHBoxLayout>

using namespace Qt::StringLiterals;
using namespace SettingsCardRules;

namespace {

// Applies the status text, badge state and tone of a look. The switch is set only when the card
// has one, since toggle() is checked for null.
void showLook(FeatureCard &card, const CardLook &look)
{
    card.setStatus(look.status, look.statusOn, look.tone);
    if (card.toggle())
        card.toggle()->setShown(look.switchOn);
}

// Only the running kind counts; every other kind leaves the listener and API badges off.
bool running(const Core &core)
{
    return core.state().kind() == CoreState::Kind::running;
}

} // namespace

SystemProxyCard::SystemProxyCard(UiContext &context, QWidget *parent)
    : FeatureCard(u"network"_s, u"系统代理"_s, u"接管遵循系统代理设置的应用，适合日常使用"_s, true, parent)
    , m_context(context)
{
    setObjectName(u"systemProxyCard"_s);
    // The switch asks; it moves only when Core shows the request.
    connect(toggle(), &QAbstractButton::clicked, this, [this](bool on) {
        m_context.commands.takeover.setSystemProxy(on);
        // Refreshes straight after the request, so the switch shows Core's displayed value and not
        // the value the click gave it.
        refresh();
    });
    // A desktop without a system proxy setting: applications are pointed at the core by hand.
    if (!context.core.desktopHasSystemProxy()) {
        // Created only on such a desktop; elsewhere m_terminalCommand stays null and refresh skips
        // it.
        m_terminalCommand = new CapsuleButton(Localization::translate(Texts::copyTerminalCommand), CapsuleButton::Kind::secondary, this);
        m_terminalCommand->setSymbol(u"doc.on.doc"_s);
        connect(m_terminalCommand, &QAbstractButton::clicked, this, [this] {
            // When no command can be built from the profile's summary, the click leaves the
            // clipboard untouched.
            if (const auto command = StatusMenuParts::terminalProxyCommand(m_context.core.config().summary()))
                m_context.clipboard.setText(*command);
        });
        setAccessory(m_terminalCommand);
    }
    // The watch is a child of the card, so it is deleted with the card and stops calling refresh.
    connect(new CoreWatch(context.core, this), &CoreWatch::changed, this, &SystemProxyCard::refresh);
    refresh();
}

void SystemProxyCard::refresh()
{
    // A fresh snapshot of Core each time; the look is computed from it alone.
    const CardLook look = systemProxyCard(TakeoverInput::of(m_context.core));
    showLook(*this, look);
    // Disables the whole card, switch included, while the takeover gate or the listener check
    // fails.
    setEnabled(look.enabled);
    // Enabled only while a command can be built, which is exactly when its click copies something.
    if (m_terminalCommand)
        m_terminalCommand->setEnabled(StatusMenuParts::terminalProxyCommand(m_context.core.config().summary()).has_value());
}

EnhancedModeCard::EnhancedModeCard(UiContext &context, QWidget *parent)
    : FeatureCard(u"shield.lefthalf.filled"_s, u"增强模式"_s, u"同时接管不遵循系统代理的应用，需要管理员授权"_s, true, parent)
    , m_context(context)
{
    setObjectName(u"enhancedModeCard"_s);
    connect(toggle(), &QAbstractButton::clicked, this, [this](bool on) {
        // Turning off asks the takeover operations which mode to return to, rather than assuming
        // one.
        const TakeoverMode target = on ? TakeoverMode::enhanced : m_context.core.takeoverOperations().enhancedModeReturnTarget();
        m_context.commands.takeover.requestTakeover(target, TakeoverControl::enhancedMode, false);
        refresh();
    });
    connect(new CoreWatch(context.core, this), &CoreWatch::changed, this, &EnhancedModeCard::refresh);
    refresh();
}

void EnhancedModeCard::refresh()
{
    const CardLook look = enhancedModeCard(TakeoverInput::of(m_context.core));
    showLook(*this, look);
    setEnabled(look.enabled);
}

ProxyListenerCard::ProxyListenerCard(UiContext &context, QWidget *parent)
    : FeatureCard(u"server.rack"_s, u"HTTP & SOCKS5 代理"_s, u"为其他应用提供本机 HTTP 和 SOCKS5 代理"_s, false, parent)
    , m_context(context)
{
    setObjectName(u"proxyListenerCard"_s);
    // The copy buttons live in this container, so they can be found and replaced as one group
    // without touching the card's other children.
    m_buttons = new QWidget(this);
    m_buttonRow = new QHBoxLayout(m_buttons);
    m_buttonRow->setContentsMargins(0, 0, 0, 0);
    m_buttonRow->setSpacing(6);
    setAccessory(m_buttons);
    connect(new CoreWatch(context.core, this), &CoreWatch::changed, this, &ProxyListenerCard::refresh);
    refresh();
}

QList<CapsuleButton *> ProxyListenerCard::copyButtons() const
{
    // Direct children only, in creation order, which is the order refresh adds them to the row.
    return m_buttons->findChildren<CapsuleButton *>(Qt::FindDirectChildrenOnly);
}

void ProxyListenerCard::refresh()
{
    const ConfigSummary &summary = m_context.core.config().summary();
    const ListenerLook look = listenerCard(summary.httpListen, summary.socksListen, running(m_context.core));
    setStatus(look.status, look.statusOn);
    QStringList addresses;
    for (const CopyButton &copy : look.copies)
        addresses << copy.address;
    // With the same addresses and as many layout items as copies, the existing buttons already
    // match. For example, HTTP on port 7890 staying put while the core stops only updates the
    // status and keeps the button.
    if (addresses == m_addresses && m_buttonRow->count() == look.copies.size())
        return;
    m_addresses = addresses;
    // Deleting a child widget also removes it from its layout, so the row is empty before the new
    // buttons go in.
    for (CapsuleButton *old : copyButtons())
        delete old;
    for (const CopyButton &copy : look.copies) {
        auto *button = new CapsuleButton(copy.title, CapsuleButton::Kind::secondary, m_buttons);
        button->setSymbol(u"doc.on.doc"_s);
        button->setToolTip(Localization::translateKey(copy.help));
        // Copied into the lambda because look is local to this refresh.
        const QString address = copy.address;
        connect(button, &QAbstractButton::clicked, this, [this, address] { m_context.clipboard.setText(address); });
        m_buttonRow->addWidget(button);
    }
    // Hidden when no listener gave a parsable endpoint.
    m_buttons->setVisible(!look.copies.isEmpty());
}

ControlAPICard::ControlAPICard(UiContext &context, QWidget *parent)
    : FeatureCard(u"terminal"_s, u"控制 API"_s, u"用于切换策略、读取流量和测试规则"_s, false, parent)
    , m_context(context)
{
    setObjectName(u"controlAPICard"_s);
    connect(new CoreWatch(context.core, this), &CoreWatch::changed, this, &ControlAPICard::refresh);
    refresh();
}

void ControlAPICard::refresh()
{
    // Without an API port the status reads apiMissing and the badge stays off.
    const CardLook look = controlAPICard(m_context.core.config().summary().apiPort, running(m_context.core));
    setStatus(look.status, look.statusOn, look.tone);
}

CurrentProfileRow::CurrentProfileRow(UiContext &context, std::shared_ptr<FileReveal> reveal, QWidget *parent)
    : SettingsRow(u"doc.text"_s, u"当前配置"_s, QString(), parent)
    , m_context(context)
    , m_fileReveal(std::move(reveal))
{
    setObjectName(u"currentProfileRow"_s);
    m_reveal = new CapsuleButton(Localization::translate(u"显示文件"_s), CapsuleButton::Kind::secondary, this);
    m_reveal->setObjectName(u"revealProfile"_s);
    connect(m_reveal, &QAbstractButton::clicked, this, [this] {
        // With no FileReveal given, the click does nothing.
        if (m_fileReveal)
            m_fileReveal->reveal(m_context.core.config().configPath());
    });
    controls()->addWidget(m_reveal, 0, Qt::AlignVCenter);
    connect(new CoreWatch(context.core, this), &CoreWatch::changed, this, &CurrentProfileRow::refresh);
    refresh();
}

void CurrentProfileRow::refresh()
{
    const ProfileStore *store = m_context.core.profileStore();
    // Without a profile store, the configuration file's name is used; for example, a path ending
    // in config.yaml gives config.
    const QString name = profileName(store ? std::optional(store->activeName()) : std::nullopt, m_context.core.config().configPath());
    // A profile's name is data: SettingsRow would translate it, so it is set past the translation.
    setDetailVerbatim(name);
    // The tooltip holds the full path, while the row shows only the name.
    m_reveal->setToolTip(m_context.core.config().configPath());
}
