// ConfigOperations' proxy chains: a chain saved or deleted over the text the editor loaded, checked
// by the core and written with rollback. A renamed chain stays chosen where it was chosen (selector
// groups of the running core, the global exit); when that cannot be carried over, the old text and
// the old choices come back.
#include "engine/ConfigOperations.h"

#include "api/APIError.h"
#include "api/TransportError.h"
#include "config/ConfigText.h"
#include "config/NodeRecord.h"
#include "config/ProxyChainChanges.h"
#include "engine/CoreRun.h"
#include "engine/CoreServices.h"
#include "engine/Routing.h"
#include "engine/RunHelpers.h"
#include "engine/TakeoverOperations.h"
#include "engine/TakeoverState.h"
#include "engine/Routing.h"
#include "engine/SettingsKeys.h"

#include <QPointer>
#include <QSet>

using namespace Qt::StringLiterals;

// Closed while any profile change is blocked or a chain write is already running. It is also
// closed when the editor's path is not the active config path, so a chain is never written into a
// profile other than the one the core uses.
bool ConfigOperations::chainGateClosed(const QString &path) const
{
    return !canChangeProfile() || m_takeover->busy() || m_updatingProxyChain || path != m_configPath;
}

// Returns nullopt on success, otherwise the sentence to show. Any exception is turned into a
// message here, so the caller never sees a throw.
QCoro::Task<std::optional<QString>> ConfigOperations::saveProxyChain(
    ConfigGroup chain, std::optional<QString> originalName, QString path, QString expected)
{
    if (chainGateClosed(path))
        co_return chainBusyMessage;
    // Set before the first suspension, so a second save or delete started meanwhile meets the
    // closed gate.
    setUpdatingProxyChain(true);
    QPointer<ConfigOperations> self(this);
    std::optional<QString> result;
    std::exception_ptr failure;
    try {
        result = co_await writeProxyChain(std::move(chain), std::move(originalName), std::move(path), std::move(expected));
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared only while the object still exists; after destruction there is no flag left to
    // reset.
    if (self)
        setUpdatingProxyChain(false);
    if (failure)
        co_return errorMessage(failure);
    co_return result;
}

// Same gate, flag and error handling as `saveProxyChain`, around `writeChainRemoval`.
QCoro::Task<std::optional<QString>> ConfigOperations::deleteProxyChain(QString name, QString path, QString expected)
{
    if (chainGateClosed(path))
        co_return chainBusyMessage;
    setUpdatingProxyChain(true);
    QPointer<ConfigOperations> self(this);
    std::optional<QString> result;
    std::exception_ptr failure;
    try {
        result = co_await writeChainRemoval(std::move(name), std::move(path), std::move(expected));
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        setUpdatingProxyChain(false);
    if (failure)
        co_return errorMessage(failure);
    co_return result;
}

// Order: check the chain, check its members, build the new text from `expected`, let the core
// validate it, persist it, then carry the selections of a renamed chain over. Any early refusal
// leaves the file untouched.
QCoro::Task<std::optional<QString>> ConfigOperations::writeProxyChain(
    ConfigGroup chain, std::optional<QString> originalName, QString path, QString expected)
{
    try {
        ProxyChainChanges::validate(chain);
    } catch (const APIError &error) {
        co_return error.message;
    }
    QPointer<ConfigOperations> self(this);

    // Node names come from the Proxy section of the loaded text, so members are checked against
    // the text being edited rather than the file on disk.
    QSet<QString> allowed;
    for (const QString &line : ConfigText::lines(u"Proxy", expected))
        allowed.insert(NodeRecord::fromLine(line, line, std::nullopt).name);
    const auto allAllowed = [&] {
        return std::all_of(chain.members.cbegin(), chain.members.cend(), [&](const QString &m) { return allowed.contains(m); });
    };
    if (!allAllowed()) {
        // Only now: a chain of local nodes never waits for the subscriptions.
        SubscriptionCatalog catalog;
        try {
            catalog = co_await subscriptionCatalog(expected);
        } catch (const APIError &error) {
            co_return error.message;
        }
        if (!self)
            co_return std::nullopt;
        for (const SubscriptionNode &node : std::as_const(catalog.nodes))
            allowed.insert(node.id);
        if (!allAllowed())
            co_return chainMembersMessage;
    }

    QString updated;
    try {
        const PolicyGroupUse use { PolicyGroupUse::Mode::available, u"DOMAIN-SUFFIX"_s, QString() };
        updated = PolicyChanges::upsert(chain, originalName, use, expected, m_routing->policyGroups());
    } catch (const APIError &error) {
        co_return error.message;
    }
    // A refusal from the core is returned as is. If the object is gone, `refused` may be nullopt,
    // which ends the save silently.
    const std::optional<QString> refused = co_await validate(updated);
    if (refused || !self)
        co_return refused;

    // What the old name is chosen in, read before the write's reload replaces the groups.
    const bool rename = originalName && *originalName != chain.name;
    QStringList carried;
    bool globalExit = false;
    // Only select-type groups whose current choice is the old name are recorded, along with
    // whether the global route chose it.
    if (rename) {
        for (const PolicyGroup &group : m_routing->policyGroups())
            if (group.type == Routing::selectType && group.selected == *originalName)
                carried.append(group.group);
        globalExit = m_routing->menuGlobalRoute().selected == *originalName;
    }

    // `expected` is passed as the text the file must still hold, so a concurrent writer's change
    // is not overwritten.
    const std::optional<QString> persisted = co_await persistConfig(updated, path, expected, true, chainNotSavedHeadline);
    if (persisted || !self)
        co_return persisted;

    // Choices are carried into the core only while it runs; a stopped core gets just the settings
    // and menu update below.
    if (const std::optional<APIClient> api = runningAPI()) {
        std::exception_ptr failure;
        try {
            // Groups are switched one by one, and the first failure skips the rest.
            for (const QString &group : std::as_const(carried))
                co_await api->select(group, chain.name);
            if (globalExit)
                co_await api->selectGlobal(chain.name);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return std::nullopt;
        if (failure) {
            // Back to the loaded text, unless another writer changed the file since.
            const std::optional<QString> undo = co_await persistConfig(expected, path, updated, true, chainNotSavedHeadline);
            if (!self)
                co_return std::nullopt;
            // Each old choice is restored on its own, ignoring failures, so that one refused group
            // does not block the others.
            if (const std::optional<APIClient> again = runningAPI()) {
                for (const QString &group : std::as_const(carried)) {
                    try {
                        co_await again->select(group, *originalName);
                    } catch (...) {
                    }
                    if (!self)
                        co_return std::nullopt;
                }
                if (globalExit) {
                    try {
                        co_await again->selectGlobal(*originalName);
                    } catch (...) {
                    }
                    if (!self)
                        co_return std::nullopt;
                }
                co_await m_hooks.refreshPolicies(*again);
            }
            // The write failure comes first; the undo's own failure, if any, is added on a new
            // line.
            QString message = chainNotSavedPrefix + errorMessage(failure);
            if (undo)
                message += u'\n' + *undo;
            co_return message;
        }
        // A refresh is needed only when a group's choice actually changed.
        if (!carried.isEmpty()) {
            co_await m_hooks.refreshPolicies(*api);
            if (!self)
                co_return std::nullopt;
        }
    }

    // The global exit is renamed in the menu options and its choice is saved under this path's
    // settings key, whether or not the core runs.
    if (globalExit) {
        GlobalRoute route = m_routing->menuGlobalRoute();
        for (QString &option : route.options)
            if (option == *originalName)
                option = chain.name;
        route.selected = chain.name;
        m_routing->setGlobalRoute(route);
        SettingsKeys::routingGlobal(path).write(*m_defaults, chain.name);
    }
    co_await loadNodeCatalog(true);
    co_return std::nullopt;
}

// Deletes the chain with the same validate-then-persist path, but never deletes the chain that is
// the global exit, since nothing would be left to select there.
QCoro::Task<std::optional<QString>> ConfigOperations::writeChainRemoval(QString name, QString path, QString expected)
{
    if (m_routing->menuGlobalRoute().selected == name)
        co_return chainIsGlobalExitMessage;
    QString updated;
    try {
        updated = ProxyChainChanges::removing(name, expected);
    } catch (const APIError &error) {
        co_return error.message;
    }
    QPointer<ConfigOperations> self(this);
    const std::optional<QString> refused = co_await validate(updated);
    if (refused || !self)
        co_return refused;
    const std::optional<QString> persisted = co_await persistConfig(updated, path, expected, true, chainNotSavedHeadline);
    if (persisted || !self)
        co_return persisted;
    co_await loadNodeCatalog(true);
    co_return std::nullopt;
}
