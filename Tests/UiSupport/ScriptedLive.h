// The live data's commands as ScriptedCoreActions records them: each call lands in its `calls`,
// and the DNS reads and the route test wait there for the test's release.
#pragma once

#include "engine/LiveCommands.h"

class ScriptedCoreActions;

class ScriptedLive final : public LiveCommands {
public:
    explicit ScriptedLive(ScriptedCoreActions &owner) : m_owner(owner) { }

    void closeConnection(quint64 id) override;
    void clearConnections() override;
    void observeActiveConnections(bool on, const QString &source) override;
    void closeAllConnections() override;
    void setWindowVisible(bool visible, const QString &source) override;
    QCoro::Task<DNSCache> dnsCache(CancelToken cancel) override;
    QCoro::Task<DNSFlushResult> flushDNS(CancelToken cancel) override;
    QCoro::Task<RouteResult> route(QString target) override;

private:
    ScriptedCoreActions &m_owner;
};
