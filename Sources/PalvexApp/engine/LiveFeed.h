// The feeder of the live data: follows the core's event stream while a window shows it, reads the
// connection snapshots that events and views ask for, and runs the commands on connections. It
// writes only into LiveData, follows the run of CoreRun (a result applies only while the run it
// began in is still current and running), and reports a command's failure by commandFinished.
// Core owns one and hands it out as the views' LiveCommands and as the run's LiveSampling.
#pragma once

#include "api/APIClient.h"
#include "api/Traffic.h"
#include "engine/CoreTask.h"
#include "engine/LiveCommands.h"
#include "engine/LiveSampling.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

class ChangeBatcher;
class CoreRun;
class LiveData;
struct CoreServices;

// The control API of the current core, asked anew at every command; Core decides it.
class ControlAPISource {
public:
    virtual ~ControlAPISource() = default;
    virtual std::optional<APIClient> currentAPI() const = 0;
};

// Where a statistics sample's per-node totals go: the subscription traffic ledger.
class StatsLedger {
public:
    virtual ~StatsLedger() = default;
    // The ledger's revision, read before a sample; a sample taken across a reset is dropped.
    virtual QUuid revision() const = 0;
    virtual void record(const QList<TrafficStatsEntry> &nodes, const QUuid &revision) = 0;
};

class LiveFeed : public QObject, public LiveCommands, public LiveSampling {
    Q_OBJECT

public:
    LiveFeed(ChangeBatcher &batcher, LiveData &live, CoreRun &run, const ControlAPISource &api, StatsLedger &ledger,
        const CoreServices &services, QObject *parent = nullptr);

    // Event stream. Follows it while LiveData's event task is set and not cancelled; every end of
    // the stream falls back to polling and, after a backoff, connects again.
    QCoro::Task<> followEvents(APIClient api) override;
    // One frame of the stream; throws for a payload that does not decode.
    QCoro::Task<> receiveEvent(SSEFrame frame, APIClient api);
    // After a traffic event: the connection lists from snapshots, one refresh at a time.
    void refreshEventSnapshots(APIClient api);

    // Snapshots of the recent and the open connections, applied while their run is current.
    QCoro::Task<> refreshConnections(APIClient api) override;
    QCoro::Task<> refreshActiveConnections(APIClient api) override;
    // The poll's samples of the traffic and of the statistics, the latter recorded in the ledger.
    QCoro::Task<> sampleTraffic(APIClient api) override;
    QCoro::Task<> sampleStats(APIClient api) override;

    // The connection lists' commands; closes report through commandFinished.
    void observeActiveConnections(bool on, const QString &source) override;
    void clearConnections() override;
    void closeConnection(quint64 id) override;
    void closeAllConnections() override;
    // Visibility of a window; hiding the last one stops the event stream.
    void setWindowVisible(bool visible, const QString &source) override;
    // A view that shows the live speeds while no window may be visible (the tray) keeps them live.
    void watchRates(bool on, const QString &source);
    // The control API's reads for the DNS and rules pages.
    QCoro::Task<DNSCache> dnsCache(CancelToken cancel) override;
    QCoro::Task<DNSFlushResult> flushDNS(CancelToken cancel) override;
    QCoro::Task<RouteResult> route(QString target) override;

Q_SIGNALS:
    // A close finished: its failure text, or none on success.
    void commandFinished(std::optional<QString> failure);

private:
    bool running() const;
    // The stream is followed only while the run it began in is current, runs and is watched.
    bool followsStream(const QUuid &run) const;
    QCoro::Task<> eventStreamOpened(QUuid run, APIClient api, CancelToken token);
    QCoro::Task<> eventArrived(QUuid run, SSEFrame frame, APIClient api, CancelToken token);
    QCoro::Task<> runEventSnapshots(APIClient api, QUuid run, bool active, bool recent, TaskHandle task);
    QCoro::Task<> closeConnectionTask(APIClient api, quint64 id);
    QCoro::Task<> closeAllConnectionsTask(APIClient api);

    ChangeBatcher &m_batcher;
    LiveData &m_live;
    CoreRun &m_run;
    const ControlAPISource &m_api;
    StatsLedger &m_ledger;
    const CoreServices &m_services;
};
