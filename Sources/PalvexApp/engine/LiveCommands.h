// What a view may ask of the live data and of the running core's answers: the connections, the
// windows that watch, the DNS cache and the route test.
#pragma once

#include "api/DNSCache.h"
#include "api/RouteModels.h"

#include "Platform/CancelToken.h"

#include <QString>

#include <qcoro/qcorotask.h>

class LiveCommands {
public:
    virtual ~LiveCommands() = default;
    virtual void closeConnection(quint64 id) = 0;
    // Empties the recent requests; they stay hidden when the core lists them again.
    virtual void clearConnections() = 0;
    // A view of the active connections comes (true) or goes, per source ("main", "dashboard").
    virtual void observeActiveConnections(bool on, const QString &source) = 0;
    virtual void closeAllConnections() = 0;
    // A window tells whether it can be seen, per source ("main", "dashboard").
    virtual void setWindowVisible(bool visible, const QString &source) = 0;
    // The DNS page's reads and flushes through the control API (15 s each); throw APIError
    // ("未配置控制 API" without a client), or Cancelled once `cancel` trips (the reply is aborted).
    virtual QCoro::Task<DNSCache> dnsCache(CancelToken cancel) = 0;
    virtual QCoro::Task<DNSFlushResult> flushDNS(CancelToken cancel) = 0;
    // The rules page's route test: the running core's answer for a target; throws APIError
    // ("Palvex 未运行" while no core runs).
    virtual QCoro::Task<RouteResult> route(QString target) = 0;
};
