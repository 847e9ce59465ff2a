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

using Message = ConfigDraft::Message;

ConfigPageFlows::ConfigPageFlows(UiContext &context, ConfigDraft &draft, QObject *parent)
    : QObject(parent), m_context(context), m_draft(draft)
{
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

std::optional<QString> ConfigPageFlows::readDisk(QString &failure) const
{
    try {
        return m_context.core.config().readActiveProfile();
    } catch (const FileError &error) {
        failure = error.message;
    }
    return std::nullopt;
}

void ConfigPageFlows::load()
{
    QString failure;
    const QString path = m_context.core.config().configPath();
    if (const std::optional<QString> disk = readDisk(failure))
        m_draft.refresh(path, *disk);
    else
        m_draft.setMessage(Message { ConfigTexts::unreadablePrefix + failure, false });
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
    const QString submitted = m_draft.text();
    const QString expected = m_draft.saved();
    m_draft.setBusy(true);
    m_draft.setMessage(std::nullopt);
    runTask(this, save, submitted, expected);
}

QCoro::Task<> ConfigPageFlows::runTask(QPointer<ConfigPageFlows> self, bool save, QString submitted, QString expected)
{
    std::optional<QString> result;
    if (save) {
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
        QString failure;
        const std::optional<QString> disk = self->readDisk(failure);
        if (disk && *disk == submitted)
            draft.setSaved(*disk);
        draft.setChangedOnDisk(!disk || *disk != draft.saved());
        if (result) {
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
}

void ConfigPageFlows::restore()
{
    if (m_draft.busy())
        return;
    QString failure;
    if (const std::optional<QString> disk = readDisk(failure))
        m_draft.restore(*disk);
    else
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
        self->load();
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
    case ProfileEdit::Kind::create:
        profiles.createProfile(name, m_draft.text()); // unsaved edits included
        profiles.refreshProfiles();
        co_return;
    case ProfileEdit::Kind::rename: {
        const ProfileStore *store = m_context.core.profileStore();
        const bool active = store && ProfileStore::sameName(store->activeName(), edit.name);
        auto renaming = profiles.renameProfile(edit.name, name);
        co_await renaming;
        // The draft's file now has the new name: the next load keeps its unsaved edits.
        if (self && active)
            self->m_draft.setPath(self->m_context.core.config().configPath());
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
