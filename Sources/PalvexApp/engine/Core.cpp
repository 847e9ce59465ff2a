#include "engine/Core.h"

#include "Platform/Clock.h"
#include "Platform/FileOps.h"
#include "Platform/Text.h"
#include "api/WireDecoding.h"

#include <QFileInfo>

#include <QPointer>
#include <QRegularExpression>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

const QString Core::starterConfig = QStringList {
    u"# Palvex config created by the app. Edit it, then press Reload."_s,
    u"[General]"_s,
    u"http-listen = 127.0.0.1:6252"_s,
    u"socks5-listen = 127.0.0.1:6253"_s,
    u"api-listen = 127.0.0.1:6170"_s,
    u"loglevel = info"_s,
    u"geoip-db = builtin:cn"_s,
    QString(),
    u"[Proxy]"_s,
    u"# HK = ss, hk.example.com, 8388, encrypt-method=aes-256-gcm, password=swap-this"_s,
    QString(),
    u"[Proxy Group]"_s,
    u"Proxy = select, DIRECT"_s,
    QString(),
    u"[Rule]"_s,
    u"DOMAIN-SUFFIX,local,DIRECT"_s,
    u"IP-CIDR,10.0.0.0/8,DIRECT,no-resolve"_s,
    u"IP-CIDR,172.16.0.0/12,DIRECT,no-resolve"_s,
    u"IP-CIDR,192.168.0.0/16,DIRECT,no-resolve"_s,
    u"IP-CIDR,127.0.0.0/8,DIRECT,no-resolve"_s,
    u"IP-CIDR,169.254.0.0/16,DIRECT,no-resolve"_s,
    u"IP-CIDR6,fc00::/7,DIRECT,no-resolve"_s,
    u"IP-CIDR6,fe80::/10,DIRECT,no-resolve"_s,
    u"GEOIP,CN,DIRECT"_s,
    u"# Optional CN domains (downloads a remote rule set when enabled):"_s,
    u"# RULE-SET,https://rules.example.com/rules/direct.list,DIRECT"_s,
    u"FINAL,Proxy"_s,
}.join(u'\n');

Core::Core(Defaults &defaults, std::optional<QString> profilesDirectory, std::optional<E2ELaunch> attachment,
    bool discoverExisting, CoreServices services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_previewDefaults(attachment ? attachment->preferences(m_services.paths) : nullptr)
    , m_defaults(m_previewDefaults ? m_previewDefaults.get() : &defaults)
    , m_attachment(std::move(attachment))
    , m_problems(
          ProblemReporter::SettingsStore {
              [this](const QString &key) { return m_defaults->string(key); },
              [this](const QString &key, const std::optional<QString> &value) {
                  if (value)
                      m_defaults->setString(key, *value);
                  else
                      m_defaults->remove(key);
              },
          },
          [clock = m_services.clock] { return clock->monotonicNow(); })
{
    m_rootLog = logDir() + u"/core.log"_s;

    // What the settings hold; none of these assignments writes back.
    if (const auto stored = m_defaults->data(SubscriptionTrafficLedger::defaultsKey))
        if (auto ledger = SubscriptionTrafficLedger::fromJson(*stored))
            m_subscriptionTraffic = std::move(*ledger);
    m_configPath = m_defaults->string(configPathKey).value_or(defaultConfigPath());
    m_autoStart = m_defaults->boolValue(autoStartKey).value_or(false);

    ensureConfigExists();

    openProfiles(m_attachment ? std::optional(QFileInfo(m_attachment->config).path()) : profilesDirectory);
    refreshSummary();

    if (!m_attachment && discoverExisting) {
        // Runs after construction has returned, on the main thread.
        QMetaObject::invokeMethod(this, [this] { clearUpAtLaunch(); }, Qt::QueuedConnection);
    } else {
        m_discovering = false;
    }

    if (m_attachment) {
        if (const auto pane = E2ELaunch::destinations().constFind(m_attachment->destination);
            pane != E2ELaunch::destinations().cend())
            m_requestedPane = *pane;
        m_runningSummary = m_summary;
        m_state = State::starting();
        if (m_attachment->nodeTests)
            loadNodeTests(*m_attachment->nodeTests);
        appendLog(std::nullopt, u"APP"_s,
            u"attached to existing core at "_s + m_attachment->host + u':' + QString::number(m_attachment->port), false);
        const TaskHandle poll;
        m_pollTask = poll;
        QMetaObject::invokeMethod(this, [this] { pollLoop(); }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(this, [this] { readAttachedPrivilege(); }, Qt::QueuedConnection);
    }
}

void Core::ensureConfigExists()
{
    const QString path = defaultConfigPath();
    FileOps &files = *m_services.files;
    if (m_configPath != path || files.exists(path))
        return;
    // Failures are not reported here: the profile store then finds no legacy profile to copy.
    try {
        files.createDirectories(QFileInfo(path).path());
    } catch (const FileError &) {
    }
    try {
        files.writeAtomically(path, starterConfig.toUtf8());
    } catch (const FileError &) {
    }
}

namespace {

// The sentence of a failure of the profile store or the file system.
QString failureMessage(const std::exception_ptr &failure)
{
    if (auto message = ProfileStore::messageOf(failure))
        return *message;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return {};
    }
}

} // namespace

void Core::openProfiles(const std::optional<QString> &directory)
{
    // On a first launch the store copies the starter profile in as "Default" and activates it.
    try {
        m_profileStore = std::make_unique<ProfileStore>(
            directory.value_or(profilesDirectory()), m_defaults, m_configPath, m_services.files);
    } catch (...) {
        setLastActionError(u"无法载入配置列表："_s + failureMessage(std::current_exception()));
        return;
    }
    QStringList names;
    try {
        names = m_profileStore->names();
    } catch (...) {
        // The store stays, but without names there is no active path to trust and nothing to watch.
        setLastActionError(u"无法载入配置列表："_s + failureMessage(std::current_exception()));
        return;
    }
    setProfileNames(std::move(names));
    setConfigPath(m_profileStore->url(m_profileStore->activeName()));
    watchProfiles();
}

void Core::watchProfiles()
{
    m_profileDirectoryMonitor = std::make_unique<ProfileDirectoryMonitor>(m_profileStore->baseDirectory());
    // Core is the context: no call reaches a Core that is gone.
    connect(m_profileDirectoryMonitor.get(), &ProfileDirectoryMonitor::changed, this, &Core::refreshProfiles);
}

void Core::refreshProfiles()
{
    if (!m_profileStore) {
        setLastActionError(u"无法刷新配置列表：配置目录不可用，请检查权限后重新打开应用"_s);
        return;
    }
    try {
        setProfileNames(m_profileStore->names());
    } catch (...) {
        setLastActionError(u"无法刷新配置列表："_s + failureMessage(std::current_exception()));
    }
}

void Core::loadNodeTests(const QString &path)
{
    QList<NodeTestResult> results;
    try {
        const QByteArray bytes = m_services.files->read(path);
        results = Wire::decode<QList<NodeTestResult>>(bytes);
    } catch (const FileError &) {
        return;
    } catch (const DecodingError &) {
        return;
    }
    NodeTestMap tests = m_nodeTests;
    LatencyMap latencies = m_nodeLatencies;
    for (const NodeTestResult &result : std::as_const(results)) {
        tests.insert(result.node, result);
        // A negative latency is a failure too; anything past int would be no latency at all.
        const bool measured = result.ok && result.latencyMs && *result.latencyMs >= 0
            && *result.latencyMs <= std::numeric_limits<int>::max();
        latencies.insert(result.node, measured ? int(*result.latencyMs) : -1);
    }
    setNodeTests(std::move(tests));
    setNodeLatencies(std::move(latencies));
}

QString Core::defaultConfigPath() const
{
    return m_services.paths.legacyProfile();
}

QString Core::profilesDirectory() const
{
    return m_services.paths.profilesDirectory;
}

QString Core::logDir() const
{
    return m_services.paths.logsDirectory;
}

void Core::refreshSummary()
{
    std::optional<QString> text;
    try {
        text = Text::decodeUtf8Strict(m_services.files->read(m_configPath));
    } catch (const FileError &) {
    }
    setSummary(ConfigSummary::fromText(text.value_or(QString())));
    // The system-proxy switches follow the new listeners.
    refreshSystemProxy();
}

std::optional<APIClient> Core::api() const
{
    std::optional<APIClient> client;
    if (m_attachment) {
        client = APIClient::make(m_attachment->port, m_attachment->host);
    } else {
        // A running core keeps its port even after the active profile changed.
        const bool running = m_networkExtensionActive || !m_process.isNull() || m_rootPID;
        const ConfigSummary &summary = running && m_runningSummary ? *m_runningSummary : m_summary;
        // The host part of api-listen is never used; a port outside 1…65535 gives no client.
        if (!summary.apiPort || *summary.apiPort < 1 || *summary.apiPort > 65535)
            return std::nullopt;
        client = APIClient::make(int(*summary.apiPort));
    }
    if (client)
        client->tokenDirectory = m_services.paths.apiTokenDirectory;
    return client;
}

QCoro::Task<> Core::readAttachedPrivilege()
{
    QPointer<Core> self(this);
    const std::optional<APIClient> client = api();
    if (!client)
        co_return;
    try {
        const CoreStatus status = co_await client->status();
        if (self)
            self->setPrivileged(status.uid == 0);
    } catch (...) {
        // The poll loop reports an unreachable core; this read only refines the display.
    }
}

std::optional<QString> Core::coreBinary() const
{
    const QString resource = m_services.resourcesDirectory + u"/palvex"_s;
    if (m_services.files->exists(resource))
        return resource;
    if (qEnvironmentVariableIsSet("PALVEX_CORE"))
        return qEnvironmentVariable("PALVEX_CORE");
#ifdef PALVEX_DEVELOPMENT_CORE
    const QFileInfo development(QStringLiteral(PALVEX_DEVELOPMENT_CORE));
    if (development.isFile() && development.isExecutable())
        return development.filePath();
#endif
    return std::nullopt;
}

Core::~Core()
{
    // Tasks still waiting hold a guarded pointer and end without touching Core.
    if (m_logFlushTask)
        m_logFlushTask->cancel();
}

// MARK: - Published properties

void Core::setState(State value)
{
    const State displayedBefore = displayedCoreState();
    const std::optional<QString> failure = value.isFailed() ? std::optional(value.message()) : std::nullopt;
    if (assign(m_state, std::move(value)))
        Q_EMIT stateChanged();
    noteDisplayedState(displayedBefore);
    // Every failed assignment is reported, the same failure again too; reporting de-duplicates.
    if (failure)
        reportProblem(*failure, m_services.clock->monotonicNow());
}

void Core::setSummary(ConfigSummary value)
{
    if (assign(m_summary, std::move(value)))
        Q_EMIT summaryChanged();
}

void Core::setLastActionError(std::optional<QString> value)
{
    const std::optional<QString> previous = m_lastActionError;
    if (assign(m_lastActionError, std::move(value)))
        Q_EMIT lastActionErrorChanged();
    if (m_lastActionError && m_lastActionError != previous)
        reportProblem(*m_lastActionError, m_services.clock->monotonicNow());
}

void Core::setPendingTakeover(std::optional<PendingTakeover> value)
{
    const State displayedBefore = displayedCoreState();
    if (assign(m_pendingTakeover, std::move(value)))
        Q_EMIT pendingTakeoverChanged();
    noteDisplayedState(displayedBefore);
}

void Core::setConfigPath(QString value)
{
    if (assign(m_configPath, std::move(value)))
        Q_EMIT configPathChanged();
    writeConfigPath();
}

void Core::setAutoStart(bool value)
{
    if (assign(m_autoStart, value))
        Q_EMIT autoStartChanged();
    writeAutoStart();
}

void Core::setGroups(QList<PolicyGroup> value)
{
    if (assign(m_groups, std::move(value)))
        Q_EMIT groupsChanged();
}

void Core::setLogs(QList<LogLine> value)
{
    if (assign(m_logs, std::move(value)))
        Q_EMIT logsChanged();
}

void Core::setConnections(QList<Connection> value)
{
    if (assign(m_connections, std::move(value)))
        Q_EMIT connectionsChanged();
}

void Core::setActiveConnections(QList<ActiveConnection> value)
{
    if (assign(m_activeConnections, std::move(value)))
        Q_EMIT activeConnectionsChanged();
}

void Core::setActiveConnectionsError(std::optional<QString> value)
{
    if (assign(m_activeConnectionsError, std::move(value)))
        Q_EMIT activeConnectionsErrorChanged();
}

void Core::setActiveConnectionsLoaded(bool value)
{
    if (assign(m_activeConnectionsLoaded, std::move(value)))
        Q_EMIT activeConnectionsLoadedChanged();
}

void Core::setConnectionsLoaded(bool value)
{
    if (assign(m_connectionsLoaded, std::move(value)))
        Q_EMIT connectionsLoadedChanged();
}

void Core::setPoliciesLoaded(bool value)
{
    if (assign(m_policiesLoaded, std::move(value)))
        Q_EMIT policiesLoadedChanged();
}

void Core::setDisplayedConnectionRates(ConnectionRateMap value)
{
    if (assign(m_displayedConnectionRates, std::move(value)))
        Q_EMIT displayedConnectionRatesChanged();
}

void Core::setEventsConnected(bool value)
{
    if (assign(m_eventsConnected, std::move(value)))
        Q_EMIT eventsConnectedChanged();
}

void Core::setTestingNodes(QSet<QString> value)
{
    if (assign(m_testingNodes, std::move(value)))
        Q_EMIT testingNodesChanged();
}

void Core::setNodeTests(NodeTestMap value)
{
    if (assign(m_nodeTests, std::move(value)))
        Q_EMIT nodeTestsChanged();
}

void Core::setNodeLatencies(LatencyMap value)
{
    if (assign(m_nodeLatencies, std::move(value)))
        Q_EMIT nodeLatenciesChanged();
}

void Core::setCatalogNodes(QList<SubscriptionNode> value)
{
    if (assign(m_catalogNodes, std::move(value)))
        Q_EMIT catalogNodesChanged();
}

void Core::setCatalogGroups(QList<PolicyGroup> value)
{
    if (assign(m_catalogGroups, std::move(value)))
        Q_EMIT catalogGroupsChanged();
}

void Core::setCatalogError(std::optional<QString> value)
{
    if (assign(m_catalogError, std::move(value)))
        Q_EMIT catalogErrorChanged();
}

void Core::setLoadingCatalog(bool value)
{
    if (assign(m_loadingCatalog, std::move(value)))
        Q_EMIT loadingCatalogChanged();
}

void Core::setSubscriptions(QList<SubscriptionStatus> value)
{
    if (assign(m_subscriptions, std::move(value)))
        Q_EMIT subscriptionsChanged();
}

void Core::setSubscriptionNotices(QList<SubscriptionNotice> value)
{
    if (assign(m_subscriptionNotices, std::move(value)))
        Q_EMIT subscriptionNoticesChanged();
}

void Core::setUpdatingSubscriptions(bool value)
{
    if (assign(m_updatingSubscriptions, std::move(value)))
        Q_EMIT updatingSubscriptionsChanged();
}

void Core::setSubscriptionTraffic(SubscriptionTrafficLedger value)
{
    if (assign(m_subscriptionTraffic, std::move(value)))
        Q_EMIT subscriptionTrafficChanged();
}

void Core::setResettingSubscriptionTraffic(bool value)
{
    if (assign(m_resettingSubscriptionTraffic, std::move(value)))
        Q_EMIT resettingSubscriptionTrafficChanged();
}

void Core::setGroupPendingOptions(PendingOptionsMap value)
{
    if (assign(m_groupPendingOptions, std::move(value)))
        Q_EMIT groupPendingOptionsChanged();
}

void Core::setBatchPendingNodes(QSet<QString> value)
{
    if (assign(m_batchPendingNodes, std::move(value)))
        Q_EMIT batchPendingNodesChanged();
}

void Core::setPublicIPAddresses(PublicIPMap value)
{
    if (assign(m_publicIPAddresses, std::move(value)))
        Q_EMIT publicIPAddressesChanged();
}

void Core::setLoadingIPFamilies(QSet<IPFamily> value)
{
    if (assign(m_loadingIPFamilies, std::move(value)))
        Q_EMIT loadingIPFamiliesChanged();
}

void Core::setIpInfoErrors(IPErrorMap value)
{
    if (assign(m_ipInfoErrors, std::move(value)))
        Q_EMIT ipInfoErrorsChanged();
}

void Core::setProblemNotice(std::optional<ProblemNotice> value)
{
    if (assign(m_problemNotice, std::move(value)))
        Q_EMIT problemNoticeChanged();
}

void Core::setSystemProxyOn(bool value)
{
    if (assign(m_systemProxyOn, std::move(value)))
        Q_EMIT systemProxyOnChanged();
}

void Core::setSettingSystemProxy(bool value)
{
    if (assign(m_settingSystemProxy, std::move(value)))
        Q_EMIT settingSystemProxyChanged();
}

void Core::setSettingEnhancedMode(bool value)
{
    if (assign(m_settingEnhancedMode, std::move(value)))
        Q_EMIT settingEnhancedModeChanged();
}

void Core::setValidatingStart(bool value)
{
    if (assign(m_validatingStart, std::move(value)))
        Q_EMIT validatingStartChanged();
}

void Core::setOtherSystemProxy(std::optional<QString> value)
{
    if (assign(m_otherSystemProxy, std::move(value)))
        Q_EMIT otherSystemProxyChanged();
}

void Core::setPrivileged(bool value)
{
    if (assign(m_privileged, std::move(value)))
        Q_EMIT privilegedChanged();
}

void Core::setDisplayedRates(DisplayedRates value)
{
    if (assign(m_displayedRates, std::move(value)))
        Q_EMIT displayedRatesChanged();
}

void Core::setTraffic(std::optional<Traffic> value)
{
    if (assign(m_traffic, std::move(value)))
        Q_EMIT trafficChanged();
}

void Core::setRateHistory(QList<TrafficRatePoint> value)
{
    if (assign(m_rateHistory, std::move(value)))
        Q_EMIT rateHistoryChanged();
}

void Core::setStats(std::optional<TrafficStats> value)
{
    if (assign(m_stats, std::move(value)))
        Q_EMIT statsChanged();
}

void Core::setStatsFallback(bool value)
{
    if (assign(m_statsFallback, std::move(value)))
        Q_EMIT statsFallbackChanged();
}

void Core::setStatsHistory(QList<TrafficRatePoint> value)
{
    if (assign(m_statsHistory, std::move(value)))
        Q_EMIT statsHistoryChanged();
}

void Core::setStatsError(std::optional<QString> value)
{
    if (assign(m_statsError, std::move(value)))
        Q_EMIT statsErrorChanged();
}

void Core::setMode(QString value)
{
    if (assign(m_mode, std::move(value)))
        Q_EMIT modeChanged();
}

void Core::setGlobalRoute(std::optional<GlobalRoute> value)
{
    if (assign(m_globalRoute, std::move(value)))
        Q_EMIT globalRouteChanged();
}

void Core::setSwitchingProfile(std::optional<QString> value)
{
    if (assign(m_switchingProfile, std::move(value)))
        Q_EMIT switchingProfileChanged();
}

void Core::setChangingMode(bool value)
{
    if (assign(m_changingMode, std::move(value)))
        Q_EMIT changingModeChanged();
}

void Core::setChangingGlobalRoute(bool value)
{
    if (assign(m_changingGlobalRoute, std::move(value)))
        Q_EMIT changingGlobalRouteChanged();
}

void Core::setAutomaticLatencyRemaining(int value)
{
    if (assign(m_automaticLatencyRemaining, std::move(value)))
        Q_EMIT automaticLatencyRemainingChanged();
}

void Core::setAutomaticLatencyTotal(int value)
{
    if (assign(m_automaticLatencyTotal, std::move(value)))
        Q_EMIT automaticLatencyTotalChanged();
}

void Core::setTestingGroups(QSet<QString> value)
{
    if (assign(m_testingGroups, std::move(value)))
        Q_EMIT testingGroupsChanged();
}

void Core::setTestingTotal(int value)
{
    if (assign(m_testingTotal, std::move(value)))
        Q_EMIT testingTotalChanged();
}

void Core::setReloading(bool value)
{
    if (assign(m_reloading, std::move(value)))
        Q_EMIT reloadingChanged();
}

void Core::setRestarting(bool value)
{
    if (assign(m_restarting, std::move(value)))
        Q_EMIT restartingChanged();
}

void Core::setProfileNames(QStringList value)
{
    if (assign(m_profileNames, std::move(value)))
        Q_EMIT profileNamesChanged();
}

void Core::setRequestedPane(std::optional<Pane> value)
{
    if (assign(m_requestedPane, std::move(value)))
        Q_EMIT requestedPaneChanged();
}

void Core::setDiscovering(bool value)
{
    if (assign(m_discovering, std::move(value)))
        Q_EMIT discoveringChanged();
}

void Core::setUpdatingProxyChain(bool value)
{
    if (assign(m_updatingProxyChain, std::move(value)))
        Q_EMIT updatingProxyChainChanged();
}

void Core::setSettingIPv6(bool value)
{
    if (assign(m_settingIPv6, std::move(value)))
        Q_EMIT settingIPv6Changed();
}


void Core::writeConfigPath()
{
    m_defaults->setString(configPathKey, m_configPath);
}

void Core::writeAutoStart()
{
    m_defaults->setBool(autoStartKey, m_autoStart);
}

// MARK: - Derived state

Core::State Core::displayedCoreState() const
{
    if (!m_pendingTakeover)
        return m_state;
    if (m_pendingTakeover->target != TakeoverMode::off || m_pendingTakeover->keepCoreOnDisable)
        return State::running();
    return State::stopped();
}

bool Core::coreRunning() const
{
    return m_networkExtensionActive || m_attachment || !m_process.isNull() || m_rootPID;
}

void Core::noteDisplayedState(const State &before)
{
    if (displayedCoreState() != before)
        Q_EMIT displayedCoreStateChanged();
}

void Core::noteCoreRunning(bool before)
{
    if (coreRunning() != before)
        Q_EMIT coreRunningChanged();
}

void Core::setProcess(QProcess *process)
{
    const bool before = coreRunning();
    m_process = process;
    noteCoreRunning(before);
}

void Core::setRootPID(std::optional<qint32> pid)
{
    const bool before = coreRunning();
    m_rootPID = pid;
    noteCoreRunning(before);
}

void Core::setNetworkExtensionActive(bool active)
{
    const bool before = coreRunning();
    m_networkExtensionActive = active;
    noteCoreRunning(before);
}

// MARK: - Problems

void Core::reportProblem(const QString &text, ProblemReporter::TimePoint now)
{
    Q_EMIT problemReported(text);
    if (auto notice = m_problems.reportProblem(text, now, m_problemNotice))
        setProblemNotice(std::move(notice));
}

void Core::reportResourceUpdateProblem(const QString &text)
{
    if (auto notice = m_problems.reportResourceUpdateProblem(text, m_configPath, m_problemNotice))
        setProblemNotice(std::move(notice));
}

// MARK: - Log

LogLine Core::appendLog(const std::optional<QString> &time, const QString &level, const QString &message, bool coalesce)
{
    if (const auto problem = ProblemReporter::resourceUpdateProblemText(level, message))
        reportResourceUpdateProblem(*problem);

    LogLine line;
    line.id = m_nextID++;
    line.time = time ? shortTime(*time) : m_services.clock->now().toLocalTime().toString(u"HH:mm:ss"_s);
    line.level = level;
    line.message = message;

    m_pendingLogs.append(line);
    if (m_pendingLogs.size() > maxLines)
        m_pendingLogs.remove(0, m_pendingLogs.size() - maxLines);

    if (!coalesce) {
        flushLogs();
    } else if (!m_logFlushTask) {
        TaskHandle handle;
        m_logFlushTask = handle;
        flushLogsLater(handle.token);
    }
    return line;
}

QCoro::Task<> Core::flushLogsLater(CancelToken token)
{
    QPointer<Core> self(this);
    co_await QCoro::sleepFor(m_services.durations.logFlushDelay);
    if (token.isCancelled() || !self)
        co_return;
    self->flushLogs();
}

void Core::flushLogs()
{
    if (m_logFlushTask) {
        m_logFlushTask->cancel();
        m_logFlushTask.reset();
    }
    if (m_pendingLogs.isEmpty())
        return;
    QList<LogLine> lines = m_logs;
    lines.append(std::move(m_pendingLogs));
    m_pendingLogs.clear();
    if (lines.size() > maxLines)
        lines.remove(0, lines.size() - maxLines);
    // One assignment, so observers see one change per flush.
    m_logs = std::move(lines);
    Q_EMIT logsChanged();
}

void Core::clearLogs()
{
    if (m_logFlushTask) {
        m_logFlushTask->cancel();
        m_logFlushTask.reset();
    }
    m_pendingLogs.clear();
    setLogs({});
}

QString Core::shortTime(const QString &coreTime)
{
    // Date, "T", time with seconds and a zone; fractions of a second are not a date here.
    static const QRegularExpression iso(
        uR"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:Z|[+-]\d{2}:?\d{2})\z)"_s);
    if (!iso.match(coreTime).hasMatch())
        return coreTime;
    const QDateTime date = QDateTime::fromString(coreTime, Qt::ISODate);
    if (!date.isValid())
        return coreTime;
    return date.toLocalTime().toString(u"HH:mm:ss"_s);
}

// MARK: - Live data

void Core::setWindowVisible(bool visible, const QString &source)
{
    if (visible)
        m_visibleWindows.insert(source);
    else
        m_visibleWindows.remove(source);
    m_windowVisible = !m_visibleWindows.isEmpty();
    if (m_windowVisible || visible)
        return;

    // The last window went away: nobody watches the stream; the poll loop restarts it later.
    for (std::optional<TaskHandle> *task : { &m_eventTask, &m_eventRefreshTask, &m_trafficPollTask }) {
        if (*task)
            (*task)->cancel();
        task->reset();
    }
    if (m_rateSource.connected) {
        m_rateSource.connected = false;
        ++m_rateSource.revision;
        setEventsConnected(false);
        m_pollBaseline.reset();
    }
}

std::optional<Connection> Core::connection(const LogLine &line)
{
    static const QRegularExpression pattern(uR"(^(UDP )?(\S+) -> (.+) \[(.*)\] via (\S+)\z)"_s,
        QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = pattern.match(line.message);
    if (!match.hasMatch())
        return std::nullopt;
    // Groups: "UDP ", target, policy, rule, outbound; the greedy middle groups take the last " [".
    Connection connection;
    connection.id = line.id;
    connection.time = line.time;
    connection.network = match.hasCaptured(1) ? u"UDP"_s : u"TCP"_s;
    connection.target = match.captured(2);
    connection.policy = match.captured(3);
    connection.rule = match.captured(4);
    connection.outbound = match.captured(5);
    return connection;
}

QCoro::Task<> Core::restoreRoutingPreferences(APIClient)
{
    co_return; // added with routing
}

QCoro::Task<bool> Core::refreshPolicies(APIClient)
{
    co_return false; // added with the policy refresh: nothing published yet
}

QCoro::Task<> Core::sampleTraffic(APIClient)
{
    co_return; // added with the traffic rates
}

QCoro::Task<> Core::refreshConnections(APIClient)
{
    co_return; // added with the recent connections
}

QCoro::Task<> Core::refreshActiveConnections(APIClient)
{
    co_return; // added with the active connections
}

QCoro::Task<> Core::sampleStats(APIClient)
{
    co_return; // added with the statistics
}

QCoro::Task<> Core::followEvents(APIClient)
{
    co_return; // added with the event stream
}

void Core::resetStats()
{
    if (m_rateSource.connected) {
        m_rateSource.connected = false;
        ++m_rateSource.revision;
        setEventsConnected(false);
        m_pollBaseline.reset();
    }
    setStats(std::nullopt);
    setStatsFallback(false);
    setStatsHistory({});
    setStatsError(std::nullopt);
    if (m_trafficPollTask)
        m_trafficPollTask->cancel();
    m_trafficPollTask.reset();
    m_pollBaseline.reset();
    m_lastEventTimeMs.reset();
    m_policyRateHistory.clear();
    setDisplayedRates({});
    setDisplayedConnectionRates({});
    m_connectionRatesSampleAt.reset();
    setActiveConnectionsLoaded(false);
    setConnectionsLoaded(false);
    setPoliciesLoaded(false);
}

void Core::savePresentation()
{
    // A bounded cache: the first path in code-point order makes room.
    constexpr qsizetype maxPresentations = 16;
    if (m_presentations.size() >= maxPresentations && !m_presentations.contains(m_configPath)) {
        const auto first = std::min_element(m_presentations.keyBegin(), m_presentations.keyEnd(),
            [](const QString &a, const QString &b) { return a.toUtf8() < b.toUtf8(); });
        m_presentations.remove(*first);
    }
    m_presentations.insert(m_configPath,
        Presentation { m_groups, m_catalogGroups, m_catalogNodes, m_nodeLatencies, m_nodeTests, m_automaticMeasuredAt,
            m_subscriptions, m_globalRoute, m_mode });
}

void Core::cancelAutomaticLatencyTests()
{
    m_automaticLatencyGeneration = QUuid::createUuid();
    if (m_automaticLatencyTask)
        m_automaticLatencyTask->cancel();
    m_automaticLatencyTask.reset();
    QSet<QString> testing = m_testingNodes;
    for (const QString &name : std::as_const(m_automaticTestingNames)) {
        m_automaticMeasuredAt.remove(name);
        testing.remove(name);
    }
    m_automaticTestingNames.clear();
    setTestingNodes(std::move(testing));
    setAutomaticLatencyTotal(0);
    setAutomaticLatencyRemaining(0);
}

// MARK: - Operations that later work fills

void Core::refreshSystemProxy()
{
    // Reading the system proxy belongs to the system-proxy integration; until it exists the
    // switches keep what they show.
}

void Core::networkEnvironmentChanged()
{
    // Network recovery is added with the takeover operations.
}

void Core::receiveSubscriptions(QList<SubscriptionStatus> subscriptions)
{
    // The change notices are added with the subscription operations; the list is published now.
    setSubscriptions(std::move(subscriptions));
}

void Core::applyProfilePath(const QString &path)
{
    setConfigPath(path);
    m_problems.profileActivated();
}

QCoro::Task<std::optional<QString>> Core::changeTakeover(TakeoverMode, bool, bool, std::optional<QUuid> reservation,
    bool, TakeoverActionsRef, TakeoverSystemRef)
{
    if (m_attachment)
        co_return u"界面预览模式不能修改本机代理"_s;
    if (!reservation && (m_pendingTakeover || m_takeoverWorker))
        co_return u"正在切换代理模式，请稍后再试"_s;
    // The takeover transition itself is added with the takeover operations.
    co_return std::nullopt;
}
