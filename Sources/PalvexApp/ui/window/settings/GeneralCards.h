// The general group's own cards: automatic start (Core's setting) and the login item.
#pragma once

#include "ui/kit/SettingsKit.h"

#include <optional>

class Core;
class LoginItemService;

class AutomaticStartCard : public FeatureCard {
    Q_OBJECT
public:
    explicit AutomaticStartCard(Core &core, QWidget *parent = nullptr);
    void refresh();

private:
    Core &m_core;
};

// The switch is what the service reports after each change: a change it holds back for approval
// or refuses shows the switch off again, a refusal with its reason as the status.
class LoginItemCard : public FeatureCard {
    Q_OBJECT
public:
    explicit LoginItemCard(LoginItemService &service, QWidget *parent = nullptr);
    bool enabled() const { return m_enabled; }
    const std::optional<QString> &error() const { return m_error; }
    // What the switch does.
    void change(bool on);

private:
    void refresh();

    LoginItemService &m_service;
    bool m_enabled = false;
    std::optional<QString> m_error;
};
