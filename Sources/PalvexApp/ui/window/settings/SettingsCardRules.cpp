/*
 * Turns Core's state into what the settings cards show, through functions that touch no widget.
 * TakeoverInput::of is the one reader of Core in this file: it copies the fields the two takeover
 * cards need. Each look function fills a CardLook or ListenerLook from its arguments and leaves
 * the defaults (no tone, switch off, enabled) where a card sets nothing. Status strings are
 * untranslated Texts constants or data such as addresses and ports.
 */
#include "SettingsCardRules.h"

#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/TakeoverOperations.h"
#include "engine/TakeoverState.h"
#include "system/SystemProxy.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace SettingsCardRules {

TakeoverInput TakeoverInput::of(const Core &core)
{
    TakeoverInput input;
    input.pending = core.takeover().pendingTakeover().has_value();
    input.displayedSystemProxyOn = core.takeoverOperations().displayedSystemProxyOn();
    input.systemProxyOn = core.takeover().systemProxyOn();
    input.state = core.state().kind();
    input.displayedState = core.displayedCoreState().kind();
    input.otherSystemProxy = core.takeover().otherSystemProxy();
    input.attached = core.attachment().has_value();
    input.workerRunning = core.takeover().workerRunning();
    input.canToggleTakeover = core.takeoverOperations().canToggleTakeover();
    // Either listener is enough; the system proxy card needs one to be enabled.
    input.hasListener = core.config().summary().httpListen.has_value() || core.config().summary().socksListen.has_value();
    input.displayedEnhancedModeOn = core.takeoverOperations().displayedEnhancedModeOn();
    input.desktopHasSystemProxy = core.desktopHasSystemProxy();
    return input;
}

namespace {

bool takeoverGate(const TakeoverInput &input)
{
    // The takeover cards can act only without an attachment, and only while the worker runs or
    // Core allows toggling.
    return !input.attached && (input.workerRunning || input.canToggleTakeover);
}

} // namespace

CardLook systemProxyCard(const TakeoverInput &input)
{
    CardLook look;
    const bool running = input.state == CoreState::Kind::running;
    // While a request is pending, the text follows the displayed value. Otherwise a stored proxy
    // with a stopped core reads proxyCoreStopped, for example systemProxyOn true with state
    // stopped. An unset proxy shows another system proxy's text when there is one.
    if (input.pending)
        look.status = input.displayedSystemProxyOn ? Texts::proxyTaking : Texts::proxyNotSet;
    else if (input.systemProxyOn)
        look.status = running ? Texts::proxyTaking : Texts::proxyCoreStopped;
    else
        look.status = input.otherSystemProxy.value_or(Texts::proxyNotSet);
    // The badge needs both displayed values: displayed on with a stopped displayed state leaves it
    // off.
    look.statusOn = input.displayedSystemProxyOn && input.displayedState == CoreState::Kind::running;
    // Warns only for the proxyCoreStopped case above, never while pending.
    if (!input.pending && input.systemProxyOn && !running)
        look.tone = DS::ColorToken::warn;
    look.switchOn = input.displayedSystemProxyOn;
    look.enabled = takeoverGate(input) && input.hasListener;
    // Checked last, so it overrides the text, badge and tone set above, while switchOn and enabled
    // keep their values.
    if (!input.desktopHasSystemProxy) {
        // Whatever the switch does, no application of this desktop follows a system proxy.
        look.status = Texts::proxyNoDesktop;
        look.statusOn = false;
        look.tone = DS::ColorToken::warn;
    }
    return look;
}

CardLook enhancedModeCard(const TakeoverInput &input)
{
    CardLook look;
    look.status = input.displayedEnhancedModeOn ? Texts::enhancedOn : Texts::notEnabled;
    look.statusOn = input.displayedEnhancedModeOn;
    look.switchOn = input.displayedEnhancedModeOn;
    // Unlike the system proxy card, this card needs no listener and never gets a tone.
    look.enabled = takeoverGate(input);
    return look;
}

QString proxyAddress(const QString &scheme, const QString &host, int port)
{
    const bool bracket = host.contains(u':') && !host.startsWith(u'[');
    return scheme + u"://"_s + (bracket ? u'[' + host + u']' : host) + u':' + QString::number(port);
}

ListenerLook listenerCard(const std::optional<QString> &http, const std::optional<QString> &socks, bool running)
{
    ListenerLook look;
    QStringList parts;
    const auto add = [&](const std::optional<QString> &listener, const QString &label, const QString &scheme,
                         const QString &help) {
        if (!listener)
            return;
        // When split gives no endpoint, the status shows the raw listener text and no copy button
        // is made.
        const std::optional<SystemProxy::Endpoint> endpoint = SystemProxy::split(listener);
        // If split yields port 7890, the part reads HTTP :7890.
        parts.append(label + u" :"_s + (endpoint ? QString::number(endpoint->port) : *listener));
        if (endpoint)
            look.copies.append({ label, help, proxyAddress(scheme, endpoint->host, endpoint->port) });
    };
    add(http, u"HTTP"_s, u"http"_s, u"复制 HTTP 代理地址"_s);
    add(socks, u"SOCKS5"_s, u"socks5"_s, u"复制 SOCKS5 代理地址"_s);
    // For example, HTTP :7890 · SOCKS5 :7891; with neither listener, the status is
    // Texts::disabled.
    look.status = parts.isEmpty() ? Texts::disabled : parts.join(u" · "_s);
    look.statusOn = running && !parts.isEmpty();
    return look;
}

CardLook controlAPICard(std::optional<qint64> apiPort, bool running)
{
    CardLook look;
    look.status = apiPort ? u"127.0.0.1:"_s + QString::number(*apiPort) : Texts::apiMissing;
    look.statusOn = running && apiPort.has_value();
    return look;
}

QString profileName(const std::optional<QString> &activeName, const QString &configPath)
{
    if (activeName)
        return *activeName;
    return QFileInfo(configPath).completeBaseName();
}

CardLook automaticStartCard(bool on)
{
    CardLook look;
    look.status = on ? Texts::enabled : Texts::disabled;
    look.statusOn = on;
    look.switchOn = on;
    return look;
}

CardLook loginItemCard(bool enabled, const std::optional<QString> &error)
{
    CardLook look;
    // An error message replaces the enabled or disabled text and sets the fail tone; the switch
    // still follows enabled.
    look.status = error.value_or(enabled ? Texts::enabled : Texts::disabled);
    look.statusOn = enabled;
    if (error)
        look.tone = DS::ColorToken::fail;
    look.switchOn = enabled;
    return look;
}

QString loginItemDetail(LoginItemService::Status status)
{
    return status == LoginItemService::Status::requiresApproval ? Texts::loginApproval : Texts::loginDetail;
}

QString appearanceIcon(Appearance appearance)
{
    switch (appearance) {
    case Appearance::light:
        return u"sun.max"_s;
    case Appearance::dark:
        return u"moon"_s;
    case Appearance::system:
        break;
    }
    // Reached for system and for any value the switch does not name.
    return u"circle.lefthalf.filled"_s;
}

} // namespace SettingsCardRules
