// ConfigOperations' commands that talk to the core directly: the reload of the running core's
// profile, the rule test, and the core tools whose downloads go through the running core.
#include "engine/ConfigOperations.h"

#include "Platform/ToolRunner.h"
#include "api/APIError.h"
#include "api/TransportError.h"
#include "engine/CoreRun.h"
#include "engine/CoreServices.h"
#include "engine/Latency.h"
#include "engine/Routing.h"
#include "engine/RunHelpers.h"
#include "engine/TakeoverOperations.h"
#include "engine/TakeoverState.h"
#include "engine/CoreRun.h"
#include "engine/CoreTool.h"
#include "engine/Routing.h"

#include <QPointer>

namespace {

bool isRunning(const CoreRun &run) { return run.state().kind() == CoreState::Kind::running; }

} // namespace

void ConfigOperations::attach(CoreRun &run, Latency &latency, Routing &routing, const TakeoverState &takeover,
    RunHelpers &runHelpers, TakeoverOperations &takeoverOps, const CoreServices &services, CoreAccess core, CoreHooks hooks,
    RunControl commands, ErrorSink errors)
{
    m_run = &run;
    m_latency = &latency;
    m_routing = &routing;
    m_takeover = &takeover;
    m_runHelpers = &runHelpers;
    m_takeoverOps = &takeoverOps;
    m_services = &services;
    m_core = std::move(core);
    m_hooks = std::move(hooks);
    m_commands = std::move(commands);
    m_errors = std::move(errors);
}

void ConfigOperations::reload()
{
    if (!isRunning(*m_run) || m_reloading || m_takeover->pendingTakeover() || m_takeover->settingSystemProxy()
        || m_takeover->settingEnhancedMode())
        return;
    [](QPointer<ConfigOperations> self) -> QCoro::Task<> {
        std::exception_ptr failure;
        try {
            co_await self->reloadAndWait();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure)
            self->m_errors.set(QStringLiteral("重载配置失败：") + errorMessage(failure));
        else
            self->m_errors.set(std::nullopt);
    }(QPointer<ConfigOperations>(this));
}

QCoro::Task<> ConfigOperations::reloadAndWait()
{
    const std::optional<APIClient> api = m_core.api();
    if (!api)
        throw APIError { noControlAPIMessage, std::nullopt };
    QPointer<ConfigOperations> self(this);
    setReloading(true);
    // A restart is needed when what the core bound or runs as changed; the reload cannot do that.
    const auto restartIfNeeded = [this] {
        m_hooks.refreshSummary();
        const std::optional<ConfigSummary> &running = m_run->runningSummary();
        const ConfigSummary &base = running ? *running : m_summary;
        if (!base.requiresRestart(m_summary))
            return false;
        m_commands.restart();
        return true;
    };
    if (restartIfNeeded()) {
        setReloading(false);
        co_return;
    }
    std::exception_ptr failure;
    try {
        co_await api->reload();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure && !isLostReply(failure)) {
        setReloading(false);
        rethrowAsAPIError(failure);
    }
    // After a lost reply the core may have taken the profile or not: what it now runs is read
    // back below, and the failure is reported after that.
    if (!failure && !restartIfNeeded())
        m_run->m_runningSummary = m_summary;
    co_await m_hooks.refreshPolicies(*api);
    if (!self)
        co_return;
    std::optional<GlobalRoute> global;
    try {
        GlobalRoute fetched = co_await api->globalRoute();
        global = std::move(fetched);
    } catch (...) {
        // The global route stays as it was; the next refresh brings it.
    }
    if (!self)
        co_return;
    if (global)
        m_routing->setGlobalRoute(std::move(global));
    setReloading(false);
    if (failure)
        rethrowAsAPIError(failure);
}

QCoro::Task<ToolResult> ConfigOperations::runDownloadTool(QString binary, QStringList arguments,
    std::optional<std::chrono::milliseconds> timeout, std::optional<QByteArray> input) const
{
    const QHash<QString, QString> environment
        = CoreTool::downloadEnvironment(isRunning(*m_run), m_run->runningSummary(), m_summary);
    const std::shared_ptr<ToolRunner> tools = m_services->tools;
    co_return co_await tools->run(std::move(binary), std::move(arguments), environment, timeout, std::move(input));
}
