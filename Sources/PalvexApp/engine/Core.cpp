/*
 * Builds and wires the engine's concerns: configuration, live data, routing, latency, takeover
 * state, the core run, public IP, run helpers, takeover operations and the live feed. Concerns
 * reach each other and Core through the callback bundles from access(), hooks(), runControl() and
 * errorSink(). Most of these bundles capture Core or a concern pointer and read current state at
 * each call. Core republishes each concern's change signal as its own and owns the profile store,
 * the active-profile switch and its per-profile presentation. It also owns the last action error,
 * whose publication may be held briefly so that a lost connection can be recast as the core's own
 * end. Construction order matters: concerns built in the initializer list come before the run, and
 * helpers and attach() calls follow it. Destruction releases the run first.
 */
#include "engine/Core.h"

#include "Platform/Clock.h"
#include "Platform/FileOps.h"
#include "Platform/Text.h"
#include "config/ProfileDirectoryMonitor.h"
#include "config/ProfileStore.h"
#include "engine/ConfigOperations.h"
#include "api/TransportError.h"
#include "api/WireDecoding.h"
#include "engine/CoreOutput.h"
#include "engine/Latency.h"
#include "engine/LiveData.h"
#include "engine/LiveFeed.h"
#include "engine/PublicIP.h"
#include "engine/Routing.h"
#include "engine/RunHelpers.h"
#include "engine/SettingsKeys.h"
#include "engine/SubscriptionEntry.h"
#include "engine/TakeoverOperations.h"
#include "engine/TakeoverState.h"

#include <QFileInfo>

#include <QPointer>
#include <QRegularExpression>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

// Core's line cap and LiveData's request cap must stay equal; changing one alone stops the build.
static_assert(Core::maxLines == LiveData::maxRequests);

// The text written on a first launch; the lines are joined with newlines, with none after the last
// line.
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

namespace {

// Failures are not reported here: the profile store then finds no legacy profile to copy.
void writeStarterProfile(FileOps &files, const QString &path)
{
    // A failed directory creation is ignored; the write below then decides whether any file
    // appears.
    try {
        files.createDirectories(QFileInfo(path).path());
    } catch (const FileError &) {
    }
    try {
        // A failed write leaves no starter profile, and nothing is reported.
        files.writeAtomically(path, Core::starterConfig.toUtf8());
    } catch (const FileError &) {
    }
}

// The measurements a preview launch was handed; none when the file is unreadable or malformed.
QList<NodeTestResult> readNodeTests(FileOps &files, const QString &path)
{
    // Both a read failure and a decoding failure end in an empty list, so a preview still launches
    // without measurements.
    try {
        return Wire::decode<QList<NodeTestResult>>(files.read(path));
    } catch (const FileError &) {
    } catch (const DecodingError &) {
    }
    return {};
}

// The feed's view of the control API: Core's own choice of client, asked anew at every command.
class CoreControlAPI final : public ControlAPISource {
public:
    // Holds a reference to Core, so it must not be used after Core is gone.
    explicit CoreControlAPI(const Core &core)
        : m_core(core)
    {
    }
    // Asked at each command, so a changed port or attachment applies without rebuilding the feed.
    std::optional<APIClient> currentAPI() const override { return m_core.api(); }

private:
    const Core &m_core;
};

} // namespace

// m_defaults points at the preview's own preferences when an attachment supplies them, and
// otherwise at the caller's defaults. Everything below reads settings through m_defaults.
Core::Core(Defaults &defaults, std::optional<QString> profilesDirectory, std::optional<E2ELaunch> attachment,
    bool discoverExisting, CoreServices services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_previewDefaults(attachment ? attachment->preferences(m_services.paths) : nullptr)
    , m_defaults(m_previewDefaults ? m_previewDefaults.get() : &defaults)
    , m_attachment(std::move(attachment))
    , m_notices(m_batcher, [this] { Q_EMIT noticesChanged(); })
    , m_config(std::make_unique<ConfigOperations>(m_batcher, *m_defaults, this))
    , m_live(std::make_unique<LiveData>(
          m_batcher, *m_services.clock, [this] { return m_run ? m_run->monitoringID() : QUuid(); }, this))
    , m_routing(std::make_unique<Routing>(m_batcher, this))
    , m_latency(std::make_unique<Latency>(m_batcher, this))
    , m_takeover(std::make_unique<TakeoverState>(
          m_batcher,
          [this](const std::function<void()> &change) {
              // m_run is created only in the constructor body, so a takeover change made before
              // then, or after the run is released, is applied directly.
              if (m_run)
                  m_run->guardShownState(change);
              else
                  change();
          },
          this))
    , m_problems(
          ProblemReporter::SettingsStore {
              [this](const QString &key) { return m_defaults->string(key); },
              [this](const QString &key, const std::optional<QString> &value) {
                  // An empty value removes the key instead of storing an empty string.
                  if (value)
                      m_defaults->setString(key, *value);
                  else
                      m_defaults->remove(key);
              },
          },
          [clock = m_services.clock] { return clock->monotonicNow(); })
{
    // The run comes after every concern it takes by reference. The helpers, takeover operations
    // and attach() calls follow, because they need the run.
    m_run = std::make_unique<CoreRun>(m_batcher, *m_live, *m_routing, *m_takeover, *m_config, *m_defaults, m_services,
        access(), hooks(), runControl(), errorSink(), m_attachment.has_value(), this);
    // PublicIP and the helpers are told whether this is an attached launch, as the run is.
    m_publicIP = std::make_unique<PublicIP>(
        m_batcher, *m_run, *m_routing, *m_config, m_services, access(), m_attachment.has_value(), this);
    m_runHelpers = std::make_unique<RunHelpers>(*m_run, *m_takeover, *m_config, m_services, access(), runControl(),
        errorSink(), m_attachment.has_value());
    m_takeoverOps = std::make_unique<TakeoverOperations>(*m_takeover, *m_runHelpers, *m_run, *m_config, *m_routing,
        *m_defaults, m_services, hooks(), runControl(), errorSink(), m_attachment.has_value());
    // The attach() calls link the concerns to each other only after every one of them exists.
    m_routing->attach(*m_run, *m_takeover, *m_latency, *m_config, *m_defaults, m_services, access(), hooks(), errorSink());
    m_latency->attach(*m_run, *m_takeover, *m_routing, *m_config, m_services, access(), hooks(), errorSink());
    m_config->attach(*m_run, *m_latency, *m_routing, *m_takeover, *m_runHelpers, *m_takeoverOps, m_services, access(),
        hooks(), runControl(), errorSink());
    // The feed needs the control-API source and the stats ledger, so both are made first.
    m_controlAPI = std::make_unique<CoreControlAPI>(*this);
    m_statsLedger = makeStatsLedger();
    m_feed = std::make_unique<LiveFeed>(m_batcher, *m_live, *m_run, *m_controlAPI, *m_statsLedger, m_services, this);
    // The sampling hooks read m_sampling when they are called, so hooks made before the feed
    // existed still reach it.
    m_sampling = m_feed.get();
    // A command the feed finishes sets the action error through the same hold logic as any other
    // action.
    connect(m_feed.get(), &LiveFeed::commandFinished, this, &Core::setLastActionError);
    // A held failure is published once, when the grace period runs out with no run end to explain
    // it.
    m_actionHold.setSingleShot(true);
    connect(&m_actionHold, &QTimer::timeout, this, [this] {
        if (std::optional<QString> held = std::exchange(m_heldActionError, std::nullopt)) {
            publishActionError(std::move(held));
            // The publish time is noted so that a run end arriving within the grace can still
            // recast this failure as cut short.
            m_heldPublishedAt = m_services.clock->monotonicNow();
        }
    });
    // A run ending on its own records the end, which lets later lost-connection failures be
    // explained by it.
    connect(m_run.get(), &CoreRun::endedOnItsOwn, this, &Core::runEndedOnItsOwn);
    // Connected before the republishing below, so a restart is noted before views hear of the
    // status change.
    connect(m_run.get(), &CoreRun::statusChanged, this, &Core::noteStartedAgain);
    // When the running core serves a profile, deciding whether to follow it is left to the
    // configuration concern.
    m_run->followServedProfile = [config = m_config.get()](QString served, APIClient api) {
        return config->adoptServedProfile(std::move(served), std::move(api));
    };
    // Each concern's group signal is published as Core's.
    connect(m_run.get(), &CoreRun::statusChanged, this, &Core::statusChanged);
    connect(m_run.get(), &CoreRun::logsChanged, this, &Core::logsChanged);
    connect(m_takeover.get(), &TakeoverState::changed, this, &Core::takeoverChanged);
    connect(m_config.get(), &ConfigOperations::profileChanged, this, &Core::profileChanged);
    connect(m_config.get(), &ConfigOperations::subscriptionsChanged, this, &Core::subscriptionsChanged);
    connect(m_live.get(), &LiveData::trafficChanged, this, &Core::trafficChanged);
    connect(m_live.get(), &LiveData::connectionsChanged, this, &Core::connectionsChanged);
    connect(m_routing.get(), &Routing::changed, this, &Core::policiesChanged);
    connect(m_latency.get(), &Latency::changed, this, &Core::latencyChanged);
    connect(m_publicIP.get(), &PublicIP::changed, this, &Core::publicIPChanged);

    // What the settings hold; none of these assignments writes back.
    m_config->m_configPath = SettingsKeys::configPath.read(*m_defaults).value_or(defaultConfigPath());
    m_autoStart = SettingsKeys::autoStart.read(*m_defaults);

    // A first launch gets the starter profile at defaultConfigPath(); nothing else is touched.
    if (const QString path = defaultConfigPath(); m_config->configPath() == path && !m_services.files->exists(path))
        writeStarterProfile(*m_services.files, path);

    // An attached launch uses its config's own directory as the profiles directory, in place of
    // the given one.
    openProfiles(m_attachment ? std::optional(QFileInfo(m_attachment->config).path()) : profilesDirectory);
    refreshSummary();

    // Clearing up a core left from an earlier launch is queued, so it runs only after construction
    // has returned.
    if (!m_attachment && discoverExisting) {
        // Runs after construction has returned, on the main thread.
        QMetaObject::invokeMethod(this, [this] { m_run->clearUpAtLaunch(); }, Qt::QueuedConnection);
    } else {
        m_run->skipClearUp();
    }

    // An unknown destination leaves the requested pane unset.
    if (m_attachment) {
        if (const auto pane = E2ELaunch::destinations().constFind(m_attachment->destination);
            pane != E2ELaunch::destinations().cend())
            m_requestedPane = *pane;
        // The run attaches using the summary that openProfiles and refreshSummary just set.
        m_run->attach(m_config->summary());
        if (m_attachment->nodeTests)
            m_latency->addResults(readNodeTests(*m_services.files, *m_attachment->nodeTests));
        m_run->appendLog(std::nullopt, u"APP"_s,
            u"attached to existing core at "_s + m_attachment->host + u':' + QString::number(m_attachment->port), false);
        // Queued so the privilege read starts after construction, against the attached host and
        // port.
        QMetaObject::invokeMethod(this, [this] { readAttachedPrivilege(); }, Qt::QueuedConnection);
    }
}

EngineCommands Core::commands()
{
    // The configuration concern serves three of the command roles, so it appears three times.
    return { *m_takeoverOps, *m_routing, *m_latency, *m_publicIP, *m_feed, *m_config, *m_config, *m_config, *m_run };
}

CoreAccess Core::access() const
{
    // Both lambdas capture this and re-evaluate at each call, so callers always see the current
    // client and binary.
    return { [this] { return api(); }, [this] { return coreBinary(); } };
}

CoreHooks Core::hooks()
{
    CoreHooks h;
    // Hooks for concerns capture that concern's pointer as it is now. The rest capture this and
    // resolve the member at call time.
    h.restoreRoutingPreferences = [routing = m_routing.get()](APIClient api) {
        return routing->restoreRoutingPreferences(std::move(api));
    };
    h.refreshPolicies = [routing = m_routing.get()](APIClient api) { return routing->refreshPolicies(std::move(api)); };
    h.sampleTraffic = [this](APIClient api) { return m_sampling->sampleTraffic(std::move(api)); };
    h.refreshConnections = [this](APIClient api) { return m_sampling->refreshConnections(std::move(api)); };
    h.refreshActiveConnections = [this](APIClient api) { return m_sampling->refreshActiveConnections(std::move(api)); };
    h.sampleStats = [this](APIClient api) { return m_sampling->sampleStats(std::move(api)); };
    h.followEvents = [this](APIClient api) { return m_sampling->followEvents(std::move(api)); };
    h.resetStats = [this] { resetStats(); };
    h.scheduleAutomaticLatencyTests = [latency = m_latency.get()](bool force) {
        latency->scheduleAutomaticTests(force);
    };
    h.cancelAutomaticLatencyTests = [latency = m_latency.get()] { latency->cancelAutomaticTests(); };
    h.savePresentation = [this] { savePresentation(); };
    h.loadNodeCatalog = [config = m_config.get()](bool force) { return config->loadNodeCatalog(force); };
    h.refreshSystemProxy = [this] { refreshSystemProxy(); };
    h.networkEnvironmentChanged = [this] { networkEnvironmentChanged(); };
    h.changeTakeover = [this](TakeoverMode target, bool forceRestart, bool keepCoreOnDisable, std::optional<QUuid> reservation,
                           bool restoreFromEnhanced, TakeoverActionsRef actions, TakeoverSystemRef system) {
        return changeTakeover(target, forceRestart, keepCoreOnDisable, reservation, restoreFromEnhanced, std::move(actions),
            std::move(system));
    };
    h.profileStore = [this] { return profileStore(); };
    h.refreshSummary = [this] { refreshSummary(); };
    h.applyProfilePath = [this] { applyProfilePath(); };
    h.receiveSubscriptions = [config = m_config.get()](QList<SubscriptionStatus> statuses) {
        config->receiveSubscriptions(std::move(statuses));
    };
    // The run pointer is taken when hooks() is called.
    h.appendLog = [run = m_run.get()](const std::optional<QString> &time, const QString &level, const QString &message,
                      bool coalesce) { return run->appendLog(time, level, message, coalesce); };
    h.appendAppLog = [run = m_run.get()](const QString &level, const QString &line) { run->appendAppLog(level, line); };
    h.autoStart = [this] { return autoStart(); };
    h.reportProblem = [this](const QString &text, ProblemReporter::TimePoint now) { reportProblem(text, now); };
    h.reportResourceUpdateProblem = [this](const QString &text) { reportResourceUpdateProblem(text); };
    h.showPassiveProblem = [this](FriendlyError error) { return showPassiveProblem(std::move(error)); };
    h.withdrawProblem = [this](const ProblemNotice &notice) { withdrawProblem(notice); };
    return h;
}

RunControl Core::runControl()
{
    // In order: start, stop, restart and clearing recent problems.
    return { [this](bool resetProblemHistory) { m_run->start(resetProblemHistory); }, [this] { m_run->stop(); },
        [this] { m_run->restart(); }, [this] { clearRecentProblems(); } };
}

ErrorSink Core::errorSink()
{
    // The setter goes through setLastActionError, so a lost-connection failure may be held. The
    // getter reads the current value.
    return { [this](std::optional<QString> value) { setLastActionError(std::move(value)); },
        [this] { return m_lastActionError; } };
}

// Other members are released only after this line.
Core::~Core()
{
    // The run goes first: its tasks and child process refer to the other concerns.
    m_run.reset();
}

const TakeoverState &Core::takeover() const
{
    return *m_takeover;
}

const LiveData &Core::live() const
{
    return *m_live;
}

const TakeoverOperations &Core::takeoverOperations() const
{
    return *m_takeoverOps;
}

LiveFeed &Core::feed()
{
    return *m_feed;
}

TakeoverOperations &Core::takeoverOperations()
{
    return *m_takeoverOps;
}

RunHelpers &Core::runHelpers()
{
    return *m_runHelpers;
}



// If making the store or listing names fails, an error is shown and the config path and directory
// watch stay unchanged.
void Core::openProfiles(const std::optional<QString> &directory)
{
    // On a first launch the store copies the starter profile in as "Default" and activates it.
    try {
        // The store is given the current config path, so it can adopt or copy the profile there.
        m_profileStore = std::make_unique<ProfileStore>(
            directory.value_or(profilesDirectory()), m_defaults, m_config->configPath(), m_services.files);
    } catch (...) {
        setLastActionError(u"无法载入配置列表："_s + ConfigOperations::failureMessage(std::current_exception()));
        return;
    }
    QStringList names;
    try {
        names = m_profileStore->names();
    } catch (...) {
        // The store stays, but without names there is no active path to trust and nothing to watch.
        setLastActionError(u"无法载入配置列表："_s + ConfigOperations::failureMessage(std::current_exception()));
        return;
    }
    // The names are set before the path, and the active profile's path then becomes the config
    // path.
    m_config->setProfileNames(std::move(names));
    m_config->setConfigPath(m_profileStore->url(m_profileStore->activeName()));
    // Watching the store's base directory makes any change there refresh the profile list.
    m_profileDirectoryMonitor = std::make_unique<ProfileDirectoryMonitor>(m_profileStore->baseDirectory());
    // Core is the context: no call reaches a Core that is gone.
    connect(m_profileDirectoryMonitor.get(), &ProfileDirectoryMonitor::changed, m_config.get(),
        &ConfigOperations::refreshProfiles);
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

// A missing, unreadable or non-UTF-8 profile is summarised as empty text, not reported.
void Core::refreshSummary()
{
    std::optional<QString> text;
    try {
        text = Text::decodeUtf8Strict(m_services.files->read(m_config->configPath()));
    } catch (const FileError &) {
    }
    m_config->setSummary(ConfigSummary::fromText(text.value_or(QString())));
    // The system-proxy switches follow the new listeners.
    refreshSystemProxy();
}

// Attached launches always use the attachment's host and port. Otherwise only the port from the
// summary is used, and it must be 1 to 65535: an apiPort of 0 or 70000 gives no client.
std::optional<APIClient> Core::api() const
{
    std::optional<APIClient> client;
    if (m_attachment) {
        client = APIClient::make(m_attachment->port, m_attachment->host);
    } else {
        // A running core keeps its port even after the active profile changed.
        const std::optional<ConfigSummary> &running = m_run->runningSummary();
        // While the core runs, its running summary is used, so a profile switch does not move the
        // client off the live port.
        const ConfigSummary &summary = coreRunning() && running ? *running : m_config->summary();
        // The host part of api-listen is never used; a port outside 1…65535 gives no client.
        if (!summary.apiPort || *summary.apiPort < 1 || *summary.apiPort > 65535)
            return std::nullopt;
        client = APIClient::make(int(*summary.apiPort));
    }
    // The token directory and timeouts are set on every client, attached or not.
    if (client) {
        client->tokenDirectory = m_services.paths.apiTokenDirectory;
        client->timeouts = m_services.apiTimeouts;
    }
    return client;
}

// A failed or unreachable status is ignored. The self check keeps a Core destroyed during the
// await from being touched.
QCoro::Task<> Core::readAttachedPrivilege()
{
    QPointer<Core> self(this);
    const std::optional<APIClient> client = api();
    if (!client)
        co_return;
    try {
        const CoreStatus status = co_await client->status();
        if (self)
            self->m_run->setPrivileged(status.privileged);
    } catch (...) {
        // The poll loop reports an unreachable core; this read only refines the display.
    }
}

// Lookup order: the bundled resource, then the PALVEX_CORE variable, then a development build's
// executable file.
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

// MARK: - What views may write

void Core::setLastActionError(std::optional<QString> value)
{
    // A newer assignment settles a held failure: it no longer is the last one.
    m_actionHold.stop();
    m_heldActionError.reset();
    m_heldPublishedAt.reset();
    // Only a new lost-connection failure is weighed. If actionCutGrace were 3 s and the run had
    // ended 1 s before, the failure is published as cut short by that end.
    if (value && value != m_lastActionError && ProblemReporter::lostConnection(*value)) {
        // A connection lost at the core's end is that end, never a network failure of the action.
        const ProblemReporter::TimePoint now = m_services.clock->monotonicNow();
        if (m_lastRunEnd && now - m_lastRunEnd->at < m_services.durations.actionCutGrace) {
            publishCutAction(*value, m_lastRunEnd->message);
            return;
        }
        // The connection may go before the exit is seen (a root core's by the next poll).
        if (m_run->coreRunning()) {
            m_heldActionError = std::move(value);
            m_actionHold.start(m_services.durations.actionCutGrace);
            return;
        }
    }
    // Any other value, including none or an unchanged failure, is published at once.
    publishActionError(std::move(value));
}

void Core::publishActionError(std::optional<QString> value)
{
    // A problem is reported only for a present value that differs from the previous one, so
    // repeating the same failure reports it once.
    const ChangeBatch batch(m_batcher);
    const std::optional<QString> previous = m_lastActionError;
    m_notices.assign(m_lastActionError, std::move(value));
    if (m_lastActionError && m_lastActionError != previous)
        reportProblem(*m_lastActionError, m_services.clock->monotonicNow());
}

void Core::publishCutAction(const QString &actionFailure, const QString &runEnd)
{
    const ChangeBatch batch(m_batcher);
    // The action error becomes the cut-short text, and the problem notice explains the run end
    // instead of the action.
    m_notices.assign(m_lastActionError, std::optional(ProblemReporter::cutShort(actionFailure)));
    const FriendlyError explanation = ProblemReporter::runEndCut(runEnd, actionFailure);
    Q_EMIT problemReported(explanation.detail.value_or(runEnd));
    if (auto notice = m_problems.reportExplained(explanation, m_services.clock->monotonicNow(), m_problemNotice))
        setProblemNotice(std::move(notice));
}

void Core::noteStartedAgain()
{
    // Runs on each status change, but acts only once per recorded run end, and only when the state
    // is running.
    if (!m_lastRunEnd || m_lastRunEnd->startedAgain || m_run->state().kind() != CoreState::Kind::running)
        return;
    m_lastRunEnd->startedAgain = true;
    // Only the notice of that end: a newer problem is not about it.
    if (!m_problemNotice || !m_problemNotice->error.detail
        || !m_problemNotice->error.detail->startsWith(m_lastRunEnd->message))
        return;
    ProblemNotice notice = *m_problemNotice;
    // The %@ placeholder is replaced with the local time as hours, minutes and seconds.
    const QString line = QString(ProblemTexts::startedAgain)
                             .replace(u"%@"_s, m_services.clock->now().toLocalTime().toString(u"HH:mm:ss"_s));
    // The restart line is appended to any existing hint on a new line, so the end's explanation
    // stays.
    notice.error.hint = notice.error.hint ? *notice.error.hint + u'\n' + line : line;
    setProblemNotice(std::move(notice));
}

void Core::runEndedOnItsOwn(const QString &message)
{
    // Recorded before looking at held failures, so a later failure within the grace can still
    // refer to this end.
    m_lastRunEnd = RunEnd { message, m_services.clock->monotonicNow() };
    m_takeoverOps->coreEndedOnItsOwn();
    // A held failure is explained by this end at once. Otherwise a failure published from the hold
    // within the grace is recast.
    if (std::optional<QString> held = std::exchange(m_heldActionError, std::nullopt)) {
        m_actionHold.stop();
        publishCutAction(*held, message);
    } else if (const auto published = std::exchange(m_heldPublishedAt, std::nullopt);
               published && m_lastActionError
               && m_services.clock->monotonicNow() - *published < m_services.durations.actionCutGrace) {
        publishCutAction(*m_lastActionError, message);
    }
}

void Core::setProblemNotice(std::optional<ProblemNotice> value)
{
    m_notices.assign(m_problemNotice, std::move(value));
}

void Core::setRequestedPane(std::optional<Pane> value)
{
    // An unchanged pane emits nothing.
    if (m_requestedPane == value)
        return;
    m_requestedPane = std::move(value);
    Q_EMIT requestedPaneChanged();
}

void Core::setAutoStart(bool value)
{
    if (m_autoStart != value) {
        m_autoStart = value;
        Q_EMIT autoStartChanged();
    }
    // Written even when unchanged, so the setting always matches the current value.
    SettingsKeys::autoStart.write(*m_defaults, m_autoStart);
}

// MARK: - Commands




void Core::activateProfilePath(const QString &path)
{
    // The path change and the problem reporter's reset happen in one batch.
    const ChangeBatch batch(m_batcher);
    m_config->setConfigPath(path);
    m_problems.profileActivated();
}

void Core::applyProfilePath()
{
    // Without a store there is no active profile to follow.
    if (!m_profileStore)
        return;
    const QString path = m_profileStore->url(m_profileStore->activeName());
    // An unchanged path keeps all current state, including the running presentation.
    if (path == m_config->configPath())
        return;
    const ChangeBatch batch(m_batcher);
    // The summary is refreshed after the switch, so it reads the new profile's file.
    switchProfileState(path);
    refreshSummary();
}


// MARK: - Problems

void Core::reportProblem(const QString &text, ProblemReporter::TimePoint now)
{
    // The signal is always emitted; the notice changes only when the reporter returns one.
    Q_EMIT problemReported(text);
    if (auto notice = m_problems.reportProblem(text, now, m_problemNotice))
        setProblemNotice(std::move(notice));
}

void Core::reportResourceUpdateProblem(const QString &text)
{
    // The reporter gets the active path along with the text.
    if (auto notice = m_problems.reportResourceUpdateProblem(text, m_config->configPath(), m_problemNotice))
        setProblemNotice(std::move(notice));
}

ProblemNotice Core::showPassiveProblem(FriendlyError error)
{
    // Each passive problem gets a new id and replaces any shown notice.
    const ProblemNotice notice { QUuid::createUuid(), std::move(error), true };
    setProblemNotice(notice);
    return notice;
}

// Compared in full, so withdrawing a notice that has been replaced leaves the newer one.
void Core::withdrawProblem(const ProblemNotice &notice)
{
    // A notice that replaced it may have kept its id: the whole notice is compared.
    if (m_problemNotice == notice)
        setProblemNotice(std::nullopt);
}

void Core::clearRecentProblems()
{
    m_problems.clearRecentProblems();
}

// MARK: - Log





// MARK: - Live data and latency

void Core::resetStats()
{
    // Clearing live stats and routing's loaded state in one batch.
    const ChangeBatch batch(m_batcher);
    m_live->resetStats();
    m_routing->forgetLoaded();
}

void Core::savePresentation()
{
    // Stored under the current config path, so it must run before the path changes.
    m_latency->savePresentation(m_config->configPath(),
        Latency::Presentation { m_routing->groups(), m_config->catalogGroups(), m_config->catalogNodes(),
            m_latency->nodeLatencies(), m_latency->nodeTests(), m_latency->automaticMeasuredAt(),
            m_config->subscriptions(), m_routing->globalRoute(), m_routing->mode() });
}

// MARK: - Routing

void Core::switchProfileState(const QString &path)
{
    // The old profile's presentation is saved first, while the config path still names it.
    const ChangeBatch batch(m_batcher);
    savePresentation();
    m_latency->cancelAutomaticTests();
    // A batch node test ends; node tests it started run on.
    m_latency->cancelBatchNodeTest();
    // Tests of the previous profile publish nothing from here on.
    m_latency->m_nodeTestTokens.clear();
    m_latency->setTestingNodes({});
    m_latency->m_groupTestTokens.clear();
    m_routing->setGroupPendingOptions({});
    m_latency->setTestingGroups({});
    m_latency->setTestingTotal(0);
    // A catalog run still under way for the old profile publishes nothing either.
    m_config->m_catalogRevision = QUuid::createUuid();
    m_config->setCatalogError(std::nullopt);
    m_config->setCatalogUnreadable(false);
    m_config->setLoadingCatalog(false);
    m_config->m_catalogLoadedAt.reset();

    // Only after this line do path-keyed reads refer to the new profile.
    activateProfilePath(path);

    // A presentation saved earlier for this path restores everything at once, including the
    // routing mode.
    if (std::optional<Latency::Presentation> kept = m_latency->presentation(path)) {
        m_routing->setGroups(std::move(kept->groups));
        m_config->setCatalogGroups(std::move(kept->catalogGroups));
        m_config->setCatalogNodes(std::move(kept->nodes));
        m_latency->setNodeTests(std::move(kept->tests));
        m_latency->setNodeLatencies(std::move(kept->latencies));
        m_latency->m_automaticMeasuredAt = std::move(kept->measuredAt);
        m_config->setSubscriptions(std::move(kept->subscriptions));
        m_routing->setGlobalRoute(std::move(kept->global));
        m_routing->setMode(std::move(kept->mode));
        return;
    }
    // With nothing kept, every view starts empty, and the mode comes from this profile's setting.
    m_routing->setGroups({});
    m_config->setCatalogGroups({});
    m_config->setCatalogNodes({});
    m_latency->setNodeTests({});
    m_latency->setNodeLatencies({});
    m_latency->m_automaticMeasuredAt.clear();
    m_config->setSubscriptions({});
    m_routing->setGlobalRoute(std::nullopt);
    // A stored text that is no mode counts as none.
    const std::optional<QString> stored = SettingsKeys::routingMode(path).read(*m_defaults);
    // For example, a stored value that is not a mode gives "rule".
    m_routing->setMode(stored && Routing::isMode(*stored) ? *stored : u"rule"_s);
}

// MARK: - Takeover and configuration operations

void Core::refreshSystemProxy()
{
    // Forwarded so hooks can reach takeover operations through Core.
    m_takeoverOps->refreshSystemProxy();
}

void Core::networkEnvironmentChanged()
{
    // Forwarded in the same way for network changes.
    m_takeoverOps->networkEnvironmentChanged();
}

QCoro::Task<std::optional<QString>> Core::changeTakeover(TakeoverMode target, bool forceRestart,
    bool keepCoreOnDisable, std::optional<QUuid> reservation, bool restoreFromEnhanced, TakeoverActionsRef actions,
    TakeoverSystemRef system)
{
    // A thin forward kept so the hook has a Core member to call.
    return m_takeoverOps->changeTakeover(target, forceRestart, keepCoreOnDisable, std::move(reservation),
        restoreFromEnhanced, std::move(actions), std::move(system));
}

// Read-only access to the configuration concern.
const ConfigOperations &Core::config() const
{
    return *m_config;
}

// Mutable access for callers allowed to change configuration state.
ConfigOperations &Core::config()
{
    return *m_config;
}

// Here rather than in the target's moc unit: the properties' types need the concern headers that
// Core.h only declares.
#include "moc_Core.cpp"
