// The cards of the takeover and proxy-service groups: system proxy, enhanced mode, the proxy
// listeners with their copy buttons, the control API and the current profile. Each follows Core
// and calls its commands through the UiContext.
#pragma once

#include "ui/kit/SettingsKit.h"

#include <memory>

class CapsuleButton;
class FileReveal;
class QHBoxLayout;
struct UiContext;

class SystemProxyCard : public FeatureCard {
    Q_OBJECT
public:
    explicit SystemProxyCard(UiContext &context, QWidget *parent = nullptr);
    void refresh();
    // Shown on a desktop without a system proxy setting.
    CapsuleButton *terminalCommandButton() const { return m_terminalCommand; }

private:
    UiContext &m_context;
    CapsuleButton *m_terminalCommand = nullptr;
};

class EnhancedModeCard : public FeatureCard {
    Q_OBJECT
public:
    explicit EnhancedModeCard(UiContext &context, QWidget *parent = nullptr);
    void refresh();

private:
    UiContext &m_context;
};

class ProxyListenerCard : public FeatureCard {
    Q_OBJECT
public:
    explicit ProxyListenerCard(UiContext &context, QWidget *parent = nullptr);
    void refresh();
    // The copy buttons shown now, in order.
    QList<CapsuleButton *> copyButtons() const;

private:
    UiContext &m_context;
    QWidget *m_buttons = nullptr;
    QHBoxLayout *m_buttonRow = nullptr;
    QStringList m_addresses;
};

class ControlAPICard : public FeatureCard {
    Q_OBJECT
public:
    explicit ControlAPICard(UiContext &context, QWidget *parent = nullptr);
    void refresh();

private:
    UiContext &m_context;
};

class CurrentProfileRow : public SettingsRow {
    Q_OBJECT
public:
    CurrentProfileRow(UiContext &context, std::shared_ptr<FileReveal> reveal, QWidget *parent = nullptr);
    void refresh();
    CapsuleButton *revealButton() const { return m_reveal; }

private:
    UiContext &m_context;
    std::shared_ptr<FileReveal> m_fileReveal;
    CapsuleButton *m_reveal = nullptr;
};
