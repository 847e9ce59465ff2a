/*
 * Finds the public IPv4 and IPv6 addresses, one family at a time, either through the running
 * core's control API under the current policy or by running the core binary directly. The
 * addresses, errors and loading families are published through batched change notifications.
 * `refresh` picks the families that are due, tags them with one generation and starts a `fetch`
 * for each. Each fetch runs `lookUp`, which captures the state it needs before it waits, and then
 * `apply`, which keeps the result only if the family's generation and the route key still match. A
 * change of route key cancels the shared token and clears everything, so results that arrive late
 * are dropped.
 */
#include "engine/PublicIP.h"

#include "api/APIError.h"
#include "api/TransportError.h"
#include "api/WireDecoding.h"
#include "engine/ConfigOperations.h"
#include "engine/CoreRun.h"
#include "engine/CoreServices.h"
#include "engine/Routing.h"
#include "Platform/Clock.h"
#include "Platform/Localization.h"
#include "Platform/ToolRunner.h"

#include <QPointer>

#include <array>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Families are checked and fetched in this order.
constexpr std::array families { IPFamily::ipv4, IPFamily::ipv6 };

QString interfaceLanguage()
{
    return Localization::isEnglish() ? u"en"_s : u"zh-CN"_s;
}

// Rethrows only to test the exception's type; the exception itself is not consumed.
bool isCancellation(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

const QString PublicIP::familyMismatchMessage = u"返回的 IP 地址类型不匹配，请重启新版代理服务后重试"_s;
const QString PublicIP::coreMissingMessage = u"找不到 Palvex 内核"_s;

PublicIP::PublicIP(ChangeBatcher &batcher, const CoreRun &run, const Routing &routing,
    const ConfigOperations &config, const CoreServices &services, CoreAccess core, bool attached, QObject *parent)
    : QObject(parent)
    , m_run(run)
    , m_routing(routing)
    , m_config(config)
    , m_services(services)
    , m_core(std::move(core))
    , m_attached(attached)
    , m_changes(batcher, [this] { Q_EMIT changed(); })
{
}

// Cancelling here makes any fetch still in flight see a cancelled token and drop its result.
PublicIP::~PublicIP()
{
    m_cancel.cancel();
}

QString PublicIP::currentPolicy() const
{
    return m_routing.currentPolicyReference();
}

// Any change to an entry invalidates every address. For example, picking node B instead of A in
// group Proxy turns "Proxy=A" into "Proxy=B", which changes the key.
QString PublicIP::routeKey() const
{
    QStringList selections;
    for (const PolicyGroup &group : m_routing.policyGroups())
        selections.append(group.group + u'=' + group.selected);
    return QStringList {
        m_config.configPath(),
        m_run.state() == CoreState::running() ? u"running"_s : u"stopped"_s,
        m_routing.mode(),
        currentPolicy(),
        interfaceLanguage(),
        selections.join(u'|'),
    }
        .join(u'\n');
}

// IPv6 is never due while it is disabled, even when forced. Otherwise, force wins; a family
// already loading waits; one never loaded is due. A loaded family is due after `freshFor`, or
// after `retryFailureAfter` if its last result was an error.
bool PublicIP::isDue(IPFamily family, bool force, TimePoint now) const
{
    if (family == IPFamily::ipv6 && !m_config.summary().ipv6Enabled)
        return false;
    if (force)
        return true;
    if (m_loadingFamilies.contains(family))
        return false;
    const auto loaded = m_loadedAt.constFind(family);
    if (loaded == m_loadedAt.cend())
        return true;
    const auto age = m_errors.contains(family) ? retryFailureAfter : freshFor;
    return now - *loaded >= age;
}

// Copies and setters are used so that each change goes through the change notifications;
// `m_loadedAt` and `m_generations` are plain bookkeeping.
void PublicIP::forget(IPFamily family)
{
    auto addresses = m_addresses;
    addresses.remove(family);
    setAddresses(std::move(addresses));
    auto errors = m_errors;
    errors.remove(family);
    setErrors(std::move(errors));
    auto loading = m_loadingFamilies;
    loading.remove(family);
    setLoadingFamilies(std::move(loading));
    m_loadedAt.remove(family);
    m_generations.remove(family);
}

QCoro::Task<> PublicIP::refresh(bool force, Lookup lookup)
{
    // An attached core is only asked while it runs; there is no binary of ours to fall back on.
    if (m_attached && m_run.state() != CoreState::running())
        co_return;

    const QString key = routeKey();
    QList<IPFamily> due;
    QUuid generation;
    {
        ChangeBatch batch(*m_changes.batcher());
        if (key != m_loadedKey) {
            // The answers in flight belong to the old route: they are dropped, not shown.
            m_cancel.cancel();
            m_cancel = CancelToken::create();
            setAddresses({});
            setErrors({});
            setLoadingFamilies({});
            m_loadedAt.clear();
            m_generations.clear();
            m_loadedKey = key;
        }
        if (!m_config.summary().ipv6Enabled)
            forget(IPFamily::ipv6);

        const TimePoint now = m_services.clock->monotonicNow();
        for (IPFamily family : families)
            if (isDue(family, force, now))
                due.append(family);
        if (due.isEmpty())
            co_return;

        // One generation covers every family this call starts. A later refresh overwrites it per
        // family, so this call's late answers are then ignored by `apply`.
        generation = QUuid::createUuid();
        auto loading = m_loadingFamilies;
        for (IPFamily family : due) {
            m_generations[family] = generation;
            loading.insert(family);
        }
        setLoadingFamilies(std::move(loading));
    }

    // Each fetch starts at once and applies its own result when it ends, so answers land in the
    // order they arrive; waiting here only tells when all are done.
    std::vector<QCoro::Task<>> fetches;
    for (IPFamily family : due)
        fetches.push_back(fetch(family, generation, key, lookup));
    QPointer<PublicIP> self(this);
    // The fetches are already running; awaiting them in order only waits for the slowest one.
    for (auto &task : fetches)
        co_await task;
    if (!self)
        co_return;

    // A fetch that was dropped still leaves the loading state behind; the newest fetch clears it.
    auto loading = m_loadingFamilies;
    for (IPFamily family : due) {
        // A family that a newer refresh has claimed keeps its loading state for that refresh to
        // clear.
        if (m_generations.value(family) != generation)
            continue;
        m_generations.remove(family);
        loading.remove(family);
    }
    setLoadingFamilies(std::move(loading));
}

QCoro::Task<> PublicIP::fetch(IPFamily family, QUuid generation, QString key, Lookup lookup)
{
    QPointer<PublicIP> self(this);
    // Copied at the start: a route change replaces `m_cancel`, so this copy still reports the
    // cancellation that belongs to the old route.
    const CancelToken cancel = m_cancel;
    const Outcome outcome = co_await lookUp(family, std::move(lookup), cancel);
    if (!self || cancel.isCancelled())
        co_return;
    apply(family, generation, key, outcome);
}

// Returns an Outcome with info, an error message, or neither for a cancellation. A supplied lookup
// replaces both the API and the binary.
QCoro::Task<PublicIP::Outcome> PublicIP::lookUp(IPFamily family, Lookup lookup, CancelToken cancel)
{
    // Everything the fetch needs is taken now: the state may change while it waits.
    const bool running = m_run.state() == CoreState::running();
    const std::optional<APIClient> api = running ? m_core.api() : std::nullopt;
    const std::optional<QString> binary = m_core.binary();
    // A stopped core can only be asked for the direct road.
    const QString policy = running ? currentPolicy() : u"DIRECT"_s;
    const QString language = interfaceLanguage();
    const bool attached = m_attached;
    const std::shared_ptr<ToolRunner> tools = m_services.tools;

    std::exception_ptr failure;
    std::optional<PublicIPInfo> info;
    try {
        if (lookup) {
            info = co_await lookup(family);
        } else if (api) {
            try {
                info = co_await api->ipInfo(policy, family, language, cancel);
            } catch (...) {
                // Only the direct road may try again without the core; any other policy's failure
                // is what the user should see.
                if (policy != u"DIRECT"_s || attached || isCancellation(std::current_exception()))
                    throw;
            }
            // Info is still empty here only when a direct API lookup failed and was swallowed; the
            // binary is then run instead.
            if (!info)
                info = co_await directIPInfo(*tools, binary, family, language);
        } else {
            info = co_await directIPInfo(*tools, binary, family, language);
        }
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        if (isCancellation(failure))
            co_return Outcome {};
        co_return Outcome { std::nullopt, errorMessage(failure) };
    }
    // An answer whose address belongs to the other family is shown as an error instead of an
    // address.
    if (!matches(family, info->ip))
        co_return Outcome { std::nullopt, familyMismatchMessage };
    co_return Outcome { std::move(info), std::nullopt };
}

void PublicIP::apply(IPFamily family, const QUuid &generation, const QString &key, const Outcome &outcome)
{
    // Stale if a newer refresh took the family or the route changed while the lookup waited.
    if (m_generations.value(family) != generation || routeKey() != key)
        return;
    if (family == IPFamily::ipv6 && !m_config.summary().ipv6Enabled)
        return;
    // A cancelled lookup has neither: it is dropped, never shown as a failure.
    if (!outcome.info && !outcome.error)
        return;

    ChangeBatch batch(*m_changes.batcher());
    if (outcome.info) {
        auto addresses = m_addresses;
        addresses.insert(family, *outcome.info);
        setAddresses(std::move(addresses));
    }
    auto errors = m_errors;
    if (outcome.error)
        errors.insert(family, *outcome.error);
    else
        errors.remove(family);
    setErrors(std::move(errors));
    // The time is recorded for errors too, so a failed family is retried after `retryFailureAfter`
    // rather than at once.
    m_loadedAt.insert(family, m_services.clock->monotonicNow());
    auto loading = m_loadingFamilies;
    loading.remove(family);
    setLoadingFamilies(std::move(loading));
}

// Runs the core binary's direct lookup with a timeout. A non-zero exit becomes an APIError
// carrying the trimmed output; otherwise the output is decoded as the answer.
QCoro::Task<PublicIPInfo> PublicIP::directIPInfo(
    ToolRunner &tools, std::optional<QString> binary, IPFamily family, QString language)
{
    if (!binary)
        throw APIError { coreMissingMessage, std::nullopt };
    const QStringList arguments { u"ip-info"_s, u"--direct"_s, u"--family"_s, familyNumber(family), u"--lang"_s,
        language };
    const ToolResult result
        = co_await tools.run(*binary, arguments, QHash<QString, QString> {}, std::chrono::milliseconds(directTimeout));
    if (result.status != 0)
        throw APIError { result.output.trimmed(), std::nullopt };
    co_return Wire::decode<PublicIPInfo>(result.output.toUtf8());
}
