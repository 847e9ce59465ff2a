// ConfigOperations' profile import, rename and draft copy: profiles made or changed other than by
// editing the active profile's text in place.
#include "engine/ConfigOperations.h"

#include "Platform/FileOps.h"
#include "api/APIError.h"
#include "api/TransportError.h"
#include "config/ConfigText.h"
#include "config/ProfileStore.h"
#include "config/StructuredConfig.h"
#include "config/SubscriptionChanges.h"
#include "engine/CoreRun.h"
#include "engine/CoreServices.h"
#include "engine/RunHelpers.h"
#include "engine/TakeoverOperations.h"
#include "engine/TakeoverState.h"
#include "engine/CoreDurations.h"
#include "engine/CoreTool.h"
#include "engine/SubscriptionEntry.h"

#include <QFileInfo>
#include <QPointer>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

// A store refusal or a file error reaches the caller as an APIError with its sentence.
[[noreturn]] void rethrowAsProfileError(const std::exception_ptr &failure)
{
    // A store or file failure that messageOf recognizes becomes an APIError with that sentence.
    // Anything else goes through rethrowAsAPIError.
    if (std::optional<QString> message = ProfileStore::messageOf(failure))
        throw APIError { *message, std::nullopt };
    rethrowAsAPIError(failure);
}

// Runs body and returns its result. Any exception it throws is converted by rethrowAsProfileError.
template <typename Body>
auto storeCall(Body &&body)
{
    try {
        return body();
    } catch (...) {
        rethrowAsProfileError(std::current_exception());
    }
}


ProfileStore &storeOf(ProfileStore *store)
{
    // With no store, every store command fails with noProfileStoreMessage.
    if (!store)
        throw APIError { ConfigOperations::noProfileStoreMessage, std::nullopt };
    return *store;
}

} // namespace

QString ConfigOperations::failureMessage(const std::exception_ptr &failure)
{
    // Order of lookup: the store's sentence, then std::exception::what() decoded as UTF-8, then an
    // empty string for any other exception.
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

void ConfigOperations::refreshProfiles()
{
    ProfileStore *store = m_hooks.profileStore();
    // refreshProfiles runs after other operations, so it reports through m_errors instead of
    // throwing.
    if (!store) {
        m_errors.set(u"无法刷新配置列表："_s + noProfileStoreMessage);
        return;
    }
    try {
        setProfileNames(store->names());
    } catch (...) {
        m_errors.set(u"无法刷新配置列表："_s + failureMessage(std::current_exception()));
    }
}

void ConfigOperations::createProfile(const QString &name, const QString &contents)
{
    // Store exceptions propagate as thrown, without storeCall's conversion.
    storeOf(m_hooks.profileStore()).create(name, contents);
}

void ConfigOperations::duplicateProfile(const QString &name, const QString &as)
{
    storeOf(m_hooks.profileStore()).duplicate(name, as);
}

void ConfigOperations::removeProfile(const QString &name)
{
    storeOf(m_hooks.profileStore()).remove(name);
}

QString ConfigOperations::importAddress(const QString &source)
{
    const QString trimmed = source.trimmed();
    if (trimmed.startsWith(u'/'))
        return QUrl::fromLocalFile(trimmed).toString(QUrl::FullyEncoded);
    return trimmed;
}

QString ConfigOperations::importFailureMessage(const QString &address, const QString &output)
{
    static const QString faultPrefix = u"error: line "_s;
    QStringList faults;
    for (QStringView line : QStringView(output).split(u'\n')) {
        line = line.trimmed();
        // sliced(7) drops "error: ", keeping "line …" and its text.
        if (line.startsWith(faultPrefix))
            faults.append(line.sliced(7).toString());
    }
    // With no fault lines, the whole trimmed tool output is the message.
    if (faults.isEmpty())
        return output.trimmed();
    // The file's name, or the server's host alone: a path or query may carry a token.
    const QUrl url(address);
    QString source = url.isLocalFile() ? QFileInfo(url.toLocalFile()).fileName() : url.host();
    // If the address has no host, its scheme names the source instead.
    if (source.isEmpty())
        source = url.scheme();
    return importSourceFaultsHead + source + importSourceFaultsTail + u'\n' + faults.join(u'\n');
}

QCoro::Task<PreparedProfileImport> ConfigOperations::prepareProfileImport(QString source, std::optional<QString> name)
{
    const QString address = importAddress(source);
    const std::optional<QString> binary = m_core.binary();
    // Rejects before any read or download when the address is not accepted or no core binary is
    // known.
    if (!SubscriptionEntry::isSubscriptionURL(address) || !binary)
        throw APIError { badImportSourceMessage, std::nullopt };
    // The path is captured so that a profile switch during the awaits can be detected afterwards.
    const QString path = m_configPath;
    if (name)
        SubscriptionChanges::validateName(*name);
    // The import keeps the active profile's listeners and mode: an unreadable one stops it, and
    // the message names that profile rather than the tool's path.
    try {
        // Read only to prove it is readable; the text is discarded.
        ProfileStore::readText(*m_services->files, path);
    } catch (const FileError &error) {
        const ProfileStore *store = m_hooks.profileStore();
        // Without a store, the file's base name names the active profile.
        const QString active = store ? store->activeName() : QFileInfo(path).completeBaseName();
        throw APIError { importActiveUnreadableHead + active + importActiveUnreadableTail + u'\n' + error.message,
            std::nullopt };
    }

    // The QPointer shows after each await whether this object still exists before its members are
    // touched.
    QPointer<ConfigOperations> self(this);
    // The address may carry a token: it goes on standard input, never on the command line.
    const ToolResult result = co_await runDownloadTool(*binary, CoreTool::importProfile(path, name),
        m_services->durations.toolImportProfile, address.toUtf8() + '\n');
    if (!self)
        throw APIError { importProfileSwitchedMessage, std::nullopt };
    if (result.status != 0)
        throw APIError { importFailureMessage(address, result.output), std::nullopt };
    // A switch during the download would tie the imported text to another profile's listeners.
    if (m_configPath != path)
        throw APIError { importProfileSwitchedMessage, std::nullopt };

    // Standard output alone: a stray line on standard error must not become part of the profile.
    const QString text = result.standardOutput;
    if (const std::optional<QString> refused = co_await validate(text))
        throw APIError { *refused, std::nullopt };
    if (!self)
        throw APIError { importProfileSwitchedMessage, std::nullopt };
    const SubscriptionCatalog catalog = co_await subscriptionCatalog(text);

    PreparedProfileImport prepared;
    prepared.text = text;
    // For example, a catalog of 12 nodes plus 3 [Proxy] lines gives nodes = 15.
    prepared.nodes = catalog.nodes.size() + ConfigText::lines(u"Proxy", text).size();
    prepared.groups = catalog.groups.size();
    prepared.rules = StructuredConfig(text).rules().size();
    co_return prepared;
}

QCoro::Task<> ConfigOperations::importProfile(QString name, QString text)
{
    // The busy and name checks run before validation, so plain refusals do not wait on the core.
    if (!canChangeProfile())
        throw APIError { profileBusyMessage, std::nullopt };
    if (!m_hooks.profileStore())
        throw APIError { noProfileStoreMessage, std::nullopt };
    storeCall([&] { m_hooks.profileStore()->validateAvailableName(name); });

    QPointer<ConfigOperations> self(this);
    if (const std::optional<QString> refused = co_await validate(text))
        throw APIError { *refused, std::nullopt };
    // If the object is gone, the import ends quietly without storing anything.
    if (!self)
        co_return;
    // The store is fetched again, since it may have changed during validation.
    ProfileStore *store = m_hooks.profileStore();
    if (!store)
        throw APIError { noProfileStoreMessage, std::nullopt };
    storeCall([&] { store->create(name, text); });
    refreshProfiles();
}

QCoro::Task<> ConfigOperations::renameProfile(QString from, QString to)
{
    ProfileStore *store = m_hooks.profileStore();
    if (!store)
        throw APIError { noProfileStoreMessage, std::nullopt };
    // The profile a switch is on its way to must keep its name until the switch is over.
    if (m_switchingProfile && ProfileStore::sameName(*m_switchingProfile, from))
        throw APIError { profileBusyMessage, std::nullopt };

    // A profile that is not active is renamed on disk alone; the core is not involved.
    if (!ProfileStore::sameName(from, store->activeName())) {
        storeCall([&] { store->rename(from, to); });
        refreshProfiles();
        co_return;
    }

    if (!canChangeProfile())
        throw APIError { profileBusyMessage, std::nullopt };
    const QString active = store->activeName();
    // The active file is renamed first, and the core is pointed at the new name afterwards.
    storeCall([&] { store->rename(active, to); });
    setReloading(true);

    std::optional<APIClient> api;
    // Only a running core is told of the switch; otherwise the new path is just applied locally.
    if (m_run->state().kind() == CoreState::Kind::running)
        api = m_core.api();
    if (!api) {
        m_hooks.applyProfilePath();
        setReloading(false);
        refreshProfiles();
        co_return;
    }

    QPointer<ConfigOperations> self(this);
    std::exception_ptr failure;
    try {
        co_await api->switchProfile(storeCall([&] { return store->url(to); }));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        m_hooks.applyProfilePath();
        setReloading(false);
        refreshProfiles();
        co_return;
    }
    // On a failed switch the file takes its old name back, and the original failure is rethrown as
    // a profile error.
    try {
        store->rename(to, active);
    } catch (...) {
        // The core keeps the old file's text; the list shows whichever name the file has now.
    }
    refreshProfiles();
    setReloading(false);
    rethrowAsProfileError(failure);
}

QCoro::Task<QString> ConfigOperations::copyDraftAndSwitch(QString target, QString text, DraftCheck check)
{
    if (!canChangeProfile())
        throw APIError { profileBusyMessage, std::nullopt };
    ProfileStore *store = m_hooks.profileStore();
    if (!store)
        throw APIError { noProfileStoreMessage, std::nullopt };
    // The target is already active: nothing is written, and the empty string is returned.
    if (ProfileStore::sameName(target, store->activeName()))
        co_return QString();
    const QString path = m_configPath;
    // The target's current text is read before the check. The replace and the rollback both depend
    // on it.
    const QString present = storeCall([&] { return store->read(target); });

    QPointer<ConfigOperations> self(this);
    if (const std::optional<QString> refused = co_await check(text))
        throw APIError { *refused, std::nullopt };
    if (!self)
        co_return QString();
    if (!canChangeProfile())
        throw APIError { profileBusyMessage, std::nullopt };
    // A profile switch during the check makes the draft belong to another base.
    if (m_configPath != path)
        throw APIError { draftProfileSwitchedMessage, std::nullopt };
    store = m_hooks.profileStore();
    if (!store)
        throw APIError { noProfileStoreMessage, std::nullopt };
    // The target's text is a whole profile of its own: it is kept before the draft replaces it.
    const QString kept = storeCall([&] { return store->replaceKeepingPrevious(target, text, present); });

    std::exception_ptr failure;
    try {
        co_await switchProfile(target);
    } catch (...) {
        failure = std::current_exception();
    }
    // On success, or if the object is gone, the path of the kept previous file is returned.
    if (!failure || !self)
        co_return kept;
    if (ProfileStore *after = m_hooks.profileStore())
        storeCall([&] { after->replace(target, present, text); });
    std::rethrow_exception(failure);
}
