// What a run's poll asks of the live data, each with the run's control API client: the traffic
// and statistics samples, the connection snapshots and the event stream. LiveFeed is the real
// one; a test of the poll hands Core one that only records.
#pragma once

#include "api/APIClient.h"

#include <qcoro/qcorotask.h>

class LiveSampling {
public:
    virtual ~LiveSampling() = default;
    virtual QCoro::Task<> sampleTraffic(APIClient api) = 0;
    virtual QCoro::Task<> refreshConnections(APIClient api) = 0;
    virtual QCoro::Task<> refreshActiveConnections(APIClient api) = 0;
    virtual QCoro::Task<> sampleStats(APIClient api) = 0;
    virtual QCoro::Task<> followEvents(APIClient api) = 0;
};
