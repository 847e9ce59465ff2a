// The operations views start, forwarded to Core.
#pragma once

#include "ui/kit/UiContext.h"

// Holds no state besides the Core reference, so every override behaves exactly as Core's matching
// call does.
class CoreCommandActions final : public CoreActions {
public:
    explicit CoreCommandActions(Core &core) : m_core(core) { }

    void setSystemProxy(bool on) override;
    void requestTakeover(TakeoverMode target, TakeoverControl control, bool keepCoreOnDisable) override;
    void testAll() override;
    void selectOption(const QString &group, const QString &option) override;
    void testGroup(const QString &group) override;
    void testNode(const QString &node) override;
    void setMode(const QString &mode) override;
    void selectGlobal(const QString &option) override;
    void testNodes(const QStringList &nodes) override;
    void reload() override;
    void scheduleAutomaticLatencyTests(bool force) override;
    void enableAutomaticLatencyTesting() override;
    QCoro::Task<std::optional<QString>> updateSubscriptions() override;
    QCoro::Task<> switchProfile(QString name) override;
    QCoro::Task<std::optional<QString>> resetSubscriptionTraffic() override;

private:
    // Held by reference: the Core must outlive this object, which neither owns it nor can switch
    // to another Core.
    Core &m_core;
};
