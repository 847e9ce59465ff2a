#include "ConfigPageFlows.h"

#include "ConfigTexts.h"

#include "api/APIError.h"
#include "config/ConfigDraft.h"
#include "config/ProfileStore.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/CoreOutput.h"
#include "ui/context/UiContext.h"

#include "Platform/FileOps.h"
#include "Platform/ServiceResult.h"

#include <QFileInfo>

#include <algorithm>

using Message = ConfigDraft::Message;

ConfigPageFlows::ConfigPageFlows(UiContext &context, ConfigDraft &draft, QObject *parent)
    : QObject(parent), m_context(context), m_draft(draft)
{
    connect(&context.core, &Core::profileChanged, this, &ConfigPageFlows::followActiveProfile);
}

QString ConfigPageFlows::describe(const std::exception_ptr &failure)
{
    if (const std::optional<QString> message = ProfileStore::messageOf(failure))
        return *message;
    try {
        std::rethrow_exception(failure);
    } catch (const ServiceError &error) {
        return error.message;
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
    }
    return {};
}

std::optional<QString> ConfigPageFlows::readDisk(const QString &path, QString &failure) const
{
    try {
        return ProfileStore::readText(*m_context.core.services().files, path);
    } catch (const FileError &error) {
        failure = error.message;
    }
    return std::nullopt;
}

QString ConfigPageFlows::draftFile() const
{
    return m_draft.path().isEmpty() ? m_context.core.config().configPath() : m_draft.path();
}

std::optional<QString> ConfigPageFlows::detachedProfile() const
{
    if (m_renaming || !m_draft.hasUnsavedEdits() || m_draft.path().isEmpty()
        || m_draft.path() == m_context.core.config().configPath())
        return std::nullopt;
    return QFileInfo(m_draft.path()).completeBaseName(); // a profile's name is its file's, less ".conf"
}

bool ConfigPageFlows::detachedProfileDeleted() const
{
    const std::optional<QString> left = detachedProfile();
    if (!left || !m_context.core.profileStore())
        return false;
    const QStringList &names = m_context.core.config().profileNames();
    return std::none_of(names.begin(), names.end(), [&](const QString &name) { return ProfileStore::sameName(name, *left); });
}

void ConfigPageFlows::load()
{
    if (!detachedProfile()) {
        loadActive();
        return;
    }
    if (detachedProfileDeleted())
        return; // no file to follow
    QString failure;
    if (const std::optional<QString> disk = readDisk(m_draft.path(), failure))
        m_draft.refresh(m_draft.path(), *disk); // the same file: only the disk-change flag follows it
    else
        m_draft.setMessage(Message { ConfigTexts::unreadablePrefix + failure, false });
}

void ConfigPageFlows::loadActive()
{
    QString failure;
    const QString path = m_context.core.config().configPath();
    if (const std::optional<QString> disk = readDisk(path, failure))
        m_draft.refresh(path, *disk);
    else
        m_draft.setMessage(Message { ConfigTexts::unreadablePrefix + failure, false });
}

void ConfigPageFlows::followActiveProfile()
{
    // An operation of this page ends with its own load; a draft never read has nothing to follow.
    if (m_draft.busy() || m_renaming || m_draft.path().isEmpty())
        return;
    if (m_draft.path() == m_context.core.config().configPath() || m_draft.hasUnsavedEdits())
        return;
    m_draft.setMessage(std::nullopt);
    loadActive();
}

void ConfigPageFlows::appeared()
{
    m_context.commands.profiles.refreshProfiles();
    load();
}

void ConfigPageFlows::becameActive()
{
    m_context.commands.profiles.refreshProfiles();
    if (!m_draft.busy())
        load();
}

void ConfigPageFlows::run(bool save)
{
    if (m_draft.busy())
        return;
    if (save && detachedProfileDeleted()) {
        // Written to the deleted profile's path, the edits would make it again behind the list's back.
        m_draft.setMessage(Message { ConfigTexts::deletedSaveHead + *detachedProfile() + ConfigTexts::deletedSaveTail, false, false });
        return;
    }
    const QString submitted = m_draft.text();
    const QString expected = m_draft.saved();
    m_draft.setBusy(true);
    m_draft.setMessage(std::nullopt);
    runTask(this, save, submitted, expected, detachedProfile());
}

QCoro::Task<> ConfigPageFlows::runTask(
    QPointer<ConfigPageFlows> self, bool save, QString submitted, QString expected, std::optional<QString> detached)
{
    std::optional<QString> result;
    if (save && detached) {
        auto saving = saveDetached(self, *detached, self->m_draft.path(), submitted, expected);
        result = co_await saving;
    } else if (save) {
        auto saving = self->m_context.commands.profiles.saveConfig(submitted, expected);
        result = co_await saving;
    } else {
        auto checking = self->m_context.commands.profiles.validate(submitted);
        result = co_await checking;
    }
    if (!self)
        co_return;
    ConfigDraft &draft = self->m_draft;
    if (save) {
        // Whatever the answer: the file may have been written although a message came back
        // (a reload of the running core can fail after the write).
        // The draft's own file: after a switch made elsewhere during the save it is not the active one.
        QString failure;
        const std::optional<QString> disk = self->readDisk(self->draftFile(), failure);
        if (disk && *disk == submitted)
            draft.setSaved(*disk);
        draft.setChangedOnDisk(!disk || *disk != draft.saved());
        const QString left = QFileInfo(draft.path()).completeBaseName();
        if (!result && disk && !draft.hasUnsavedEdits() && draft.path() != self->m_context.core.config().configPath()) {
            // The edits of a profile left behind are stored in it: the page shows the active one
            // again, and says where they went.
            self->loadActive();
            draft.setMessage(Message { ConfigTexts::savedToLeftHead + left + ConfigTexts::savedToLeftTail, true });
        } else if (result) {
            draft.setMessage(Message { *result, false });
        } else if (!disk) {
            draft.setMessage(Message { ConfigTexts::unreadablePrefix + failure, false });
        } else if (draft.text() != submitted) {
            draft.setMessage(Message { ConfigTexts::savedSubmitted, true });
        } else {
            const bool running = self->m_context.core.state().kind() == CoreState::Kind::running;
            draft.setMessage(Message { running ? ConfigTexts::savedAndApplied : ConfigTexts::saved, true });
        }
    } else if (draft.text() == submitted) {
        // A result for a text edited meanwhile is dropped.
        draft.setMessage(result ? Message { *result, false } : Message { ConfigTexts::valid, true });
    }
    draft.setBusy(false);
    // A switch made elsewhere while this ran.
    self->followActiveProfile();
}

QCoro::Task<std::optional<QString>> ConfigPageFlows::saveDetached(
    QPointer<ConfigPageFlows> self, QString name, QString path, QString text, QString expected)
{
    Core &core = self->m_context.core;
    const auto unchanged = [&]() -> std::optional<QString> {
        QString failure;
        const std::optional<QString> disk = self->readDisk(path, failure);
        if (!disk)
            return failure;
        if (*disk != expected)
            return ConfigOperations::changedOnDiskMessage;
        return std::nullopt;
    };
    // A conflict is what the user has to resolve, whatever the check would say.
    if (const std::optional<QString> conflict = unchanged())
        co_return conflict;
    auto checking = self->m_context.commands.profiles.validate(text);
    if (const std::optional<QString> refused = co_await checking)
        co_return refused;
    if (!self)
        co_return std::nullopt;
    // From here to the write nothing yields. Made active again meanwhile, the profile is the running
    // core's: its save goes the active way (check, write, reload), so this one stops.
    if (core.config().configPath() == path)
        co_return ConfigOperations::profileSwitchedMessage;
    // A switch or reload under way may be reading this very file.
    if (!core.config().canChangeProfile())
        co_return ConfigOperations::profileBusyMessage;
    ProfileStore *store = core.profileStore();
    if (!store)
        co_return ConfigOperations::noProfileStoreMessage;
    if (store->url(name) != path)
        co_return ProfileStore::StoreError { ProfileStore::StoreError::missingProfile }.message();
    if (const std::optional<QString> conflict = unchanged())
        co_return conflict;
    try {
        store->replace(name, text, expected);
    } catch (const FileError &error) {
        co_return error.message;
    } catch (...) {
        co_return describe(std::current_exception());
    }
    co_return std::nullopt;
}

void ConfigPageFlows::restore()
{
    if (m_draft.busy())
        return;
    if (detachedProfile()) {
        // The edits were all that kept the page on a profile that is no longer active.
        m_draft.setMessage(std::nullopt);
        loadActive();
        return;
    }
    QString failure;
    if (const std::optional<QString> disk = readDisk(m_context.core.config().configPath(), failure)) {
        // A version written elsewhere is not what the running core took: it keeps the one it read
        // until the profile is reloaded, which the page says rather than a bare "saved".
        const bool elsewhere = *disk != m_draft.saved();
        m_draft.restore(*disk);
        if (elsewhere && m_context.core.state().kind() == CoreState::Kind::running)
            m_draft.setMessage(Message { ConfigTexts::restoredNotApplied, true });
    } else
        m_draft.setMessage(Message { ConfigTexts::unreadablePrefix + failure, false });
}

void ConfigPageFlows::switchProfile(const QString &name, bool copyingDraft)
{
    if (m_draft.busy())
        return;
    const QString text = m_draft.text();
    m_draft.setBusy(true);
    switchTask(this, name, copyingDraft, text);
}

QCoro::Task<> ConfigPageFlows::switchTask(QPointer<ConfigPageFlows> self, QString name, bool copyingDraft, QString text)
{
    std::optional<QString> failure;
    QString kept;
    try {
        ProfileCommands &profiles = self->m_context.commands.profiles;
        if (copyingDraft) {
            ProfileCommands *checker = &profiles;
            auto switching = profiles.copyDraftAndSwitch(name, text, [checker](QString draft) { return checker->validate(std::move(draft)); });
            kept = co_await switching;
        } else {
            auto switching = profiles.switchProfile(name);
            co_await switching;
        }
    } catch (...) {
        failure = describe(std::current_exception());
    }
    if (!self)
        co_return;
    ConfigDraft &draft = self->m_draft;
    if (failure) {
        // The failure belongs to the profile that was to be opened: it says so, and no line of
        // the draft, which stays on the current profile, is marked for it.
        const QString message = ConfigTexts::switchFailedHead + name + ConfigTexts::switchFailedTail + u'\n' + *failure;
        draft.setMessage(Message { message, false, false });
        self->m_context.core.setLastActionError(message);
    } else {
        draft.setMessage(std::nullopt);
        // The draft now follows the new active file; back on the draft's own profile its edits stay.
        self->loadActive();
        // The profile the draft replaced is not lost: the notice says where it went.
        if (!kept.isEmpty())
            draft.setMessage(Message { ConfigTexts::previousKeptHead + name + ConfigTexts::previousKeptMiddle + kept, true });
    }
    draft.setBusy(false);
}

void ConfigPageFlows::deleteProfile(const QString &name)
{
    try {
        m_context.commands.profiles.removeProfile(name);
        m_context.commands.profiles.refreshProfiles();
    } catch (...) {
        m_context.core.setLastActionError(describe(std::current_exception()));
    }
}

QCoro::Task<> ConfigPageFlows::submitName(ProfileEdit edit, QString name)
{
    // Everything before the one await runs at once; after it only what the flows still own.
    QPointer<ConfigPageFlows> self(this);
    ProfileCommands &profiles = m_context.commands.profiles;
    switch (edit.kind) {
    case ProfileEdit::Kind::duplicate:
        profiles.duplicateProfile(edit.name, name);
        profiles.refreshProfiles();
        co_return;
    case ProfileEdit::Kind::create: {
        const bool rescuing = detachedProfileDeleted();
        profiles.createProfile(name, m_draft.text()); // unsaved edits included
        profiles.refreshProfiles();
        if (rescuing) {
            // The edits of a deleted profile are stored in the new one: the page shows the active
            // profile again, and says where they went.
            m_draft.setMessage(std::nullopt);
            loadActive();
            m_draft.setMessage(Message { ConfigTexts::savedToLeftHead + name + ConfigTexts::savedToLeftTail, true });
        }
        co_return;
    }
    case ProfileEdit::Kind::rename: {
        ProfileStore *store = m_context.core.profileStore();
        // The draft's own profile, active or left behind by a switch made elsewhere.
        const bool drafts = store && !m_draft.path().isEmpty() && store->url(edit.name) == m_draft.path();
        m_renaming = drafts;
        std::exception_ptr failure;
        try {
            auto renaming = profiles.renameProfile(edit.name, name);
            co_await renaming;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        self->m_renaming = false;
        // The draft's file now has the new name: the next load keeps its unsaved edits.
        if (!failure && drafts)
            if (ProfileStore *after = self->m_context.core.profileStore())
                self->m_draft.setPath(after->url(name));
        if (failure)
            std::rethrow_exception(failure);
        self->followActiveProfile();
        co_return;
    }
    }
}

std::optional<qint64> ConfigPageFlows::errorLine() const
{
    const std::optional<Message> message = m_draft.message();
    if (!message || message->success || !message->aboutDraft)
        return std::nullopt;
    return CoreOutput::errorLine(message->text);
}
