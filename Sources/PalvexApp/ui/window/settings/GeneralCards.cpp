/*
 * Two feature cards whose switches show the state read back after a change, not the click itself.
 * Automatic start writes to Core and also redraws on Core's autoStartChanged. The login item card
 * asks the service to register or unregister, then takes its enabled state from the service's
 * status. It keeps the error the call returned for the status line until the next change replaces
 * it.
 */
#include "GeneralCards.h"

#include "SettingsCardRules.h"

#include "engine/Core.h"

#include "Platform/LoginItem.h"

using namespace Qt::StringLiterals;
using namespace SettingsCardRules;

AutomaticStartCard::AutomaticStartCard(Core &core, QWidget *parent)
    : FeatureCard(u"power"_s, u"打开应用时开启代理"_s, u"自动开启上次使用的系统代理或增强模式"_s, true, parent)
    , m_core(core)
{
    setObjectName(u"automaticStartCard"_s);
    connect(toggle(), &QAbstractButton::clicked, this, [this](bool on) {
        m_core.setAutoStart(on);
        refresh();
    });
    connect(&core, &Core::autoStartChanged, this, &AutomaticStartCard::refresh);
    refresh();
}

void AutomaticStartCard::refresh()
{
    const CardLook look = automaticStartCard(m_core.autoStart());
    setStatus(look.status, look.statusOn, look.tone);
    toggle()->setShown(look.switchOn);
}

LoginItemCard::LoginItemCard(LoginItemService &service, QWidget *parent)
    : FeatureCard(u"person.crop.circle"_s, u"登录时打开"_s, QString(), true, parent)
    , m_service(service)
{
    setObjectName(u"loginItemCard"_s);
    m_enabled = m_service.status() == LoginItemService::Status::enabled;
    connect(toggle(), &QAbstractButton::clicked, this, &LoginItemCard::change);
    refresh();
}

void LoginItemCard::change(bool on)
{
    m_error = on ? m_service.registerItem() : m_service.unregisterItem();
    m_enabled = m_service.status() == LoginItemService::Status::enabled;
    refresh();
}

void LoginItemCard::refresh()
{
    // The detail text is worked out again from the service's current status on every refresh.
    setDetail(loginItemDetail(m_service.status()));
    const CardLook look = loginItemCard(m_enabled, m_error);
    setStatus(look.status, look.statusOn, look.tone);
    toggle()->setShown(look.switchOn);
}
