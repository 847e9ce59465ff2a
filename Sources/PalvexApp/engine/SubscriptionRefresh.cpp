// ConfigOperations' subscription refresh: fetching every subscription again, taking in the
// statuses the core reports with their change notices, and the catalog of a profile text.
#include "engine/ConfigOperations.h"

#include "Platform/FileOps.h"
#include "Platform/Localization.h"
#include "Platform/UserNotifier.h"
#include "api/APIError.h"
#include "api/TransportError.h"
#include "api/WireDecoding.h"
#include "engine/CoreRun.h"
#include "engine/CoreServices.h"
#include "engine/RunHelpers.h"
#include "engine/TakeoverOperations.h"
#include "engine/TakeoverState.h"
#include "engine/CoreTool.h"
#include "engine/SettingsKeys.h"
#include "engine/SubscriptionChangeRecord.h"

#include <QFileInfo>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

// The temporary profile copy holds credentials: private, and gone on every path.
class TemporaryProfile {
public:
    TemporaryProfile(std::shared_ptr<FileOps> files, QString path) : m_files(std::move(files)), m_path(std::move(path)) { }
    ~TemporaryProfile()
    {
        try {
            m_files->remove(m_path);
        } catch (const FileError &) {
        }
    }
    TemporaryProfile(const TemporaryProfile &) = delete;
    TemporaryProfile &operator=(const TemporaryProfile &) = delete;

private:
    std::shared_ptr<FileOps> m_files;
    QString m_path;
};

// The core answers an update once every fetch was tried; the fetches that failed are in the
// statuses. Worded as `catalog --refresh` words them, so that both roads show the same text.
std::optional<QString> fetchFailures(const QList<SubscriptionStatus> &statuses)
{
    QStringList lines;
    for (const SubscriptionStatus &status : statuses) {
        if (status.lastError)
            lines.append(u"subscription \""_s + status.group + u"\": "_s + *status.lastError);
    }
    if (lines.isEmpty())
        return std::nullopt;
    return lines.join(u'\n');
}

} // namespace

QCoro::Task<std::optional<QString>> ConfigOperations::updateSubscriptions()
{
    if (m_updatingSubscriptions)
        co_return std::nullopt;
    QPointer<ConfigOperations> self(this);
    setUpdatingSubscriptions(true);
    std::optional<QString> message;
    const std::optional<APIClient> api
        = m_run->state().kind() == CoreState::Kind::running ? m_core.api() : std::optional<APIClient>();
    if (api) {
        std::exception_ptr failure;
        std::optional<QList<SubscriptionStatus>> statuses;
        try {
            co_await api->updateSubscriptions();
            QList<SubscriptionStatus> read = co_await api->subscriptions();
            statuses = std::move(read);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return std::nullopt;
        if (failure) {
            message = errorMessage(failure);
        } else {
            message = fetchFailures(*statuses);
            receiveSubscriptions(std::move(*statuses));
            co_await m_hooks.refreshPolicies(*api);
            if (self)
                co_await loadNodeCatalog(true);
        }
    } else if (const std::optional<QString> binary = m_core.binary(); !binary) {
        message = noCatalogCoreMessage;
    } else {
        const ToolResult result = co_await runDownloadTool(
            *binary, CoreTool::refreshCatalog(m_configPath), m_services->durations.toolCatalog);
        if (!self)
            co_return std::nullopt;
        if (result.status == 0) {
            co_await loadNodeCatalog(true);
        } else {
            message = CoreTool::failureText(result.output, false);
            // The tool keeps every list it fetched, also when another source failed: the catalogue
            // takes those in, without holding the answer back (a source never fetched may be
            // tried again there).
            [](QPointer<ConfigOperations> core) -> QCoro::Task<> {
                if (core)
                    co_await core->loadNodeCatalog(true);
            }(self);
        }
    }
    if (self)
        setUpdatingSubscriptions(false);
    co_return message;
}

void ConfigOperations::receiveSubscriptions(QList<SubscriptionStatus> statuses)
{
    Q_EMIT subscriptionsReceived();
    const ChangeBatch batch(*m_subscriptionChanges.batcher());
    setSubscriptions(statuses);

    const std::optional<QByteArray> stored = SettingsKeys::seenSubscriptionChanges.read(*m_defaults);
    SubscriptionChangeRecord record = SubscriptionChangeRecord::fromJson(stored);
    const QList<SubscriptionNotice> fresh = record.takeIn(statuses);
    const QByteArray bytes = record.toJson();
    if (bytes != stored)
        SettingsKeys::seenSubscriptionChanges.write(*m_defaults, bytes);
    if (fresh.isEmpty())
        return;
    setSubscriptionNotices(SubscriptionChangeRecord::merged(fresh, m_subscriptionNotices));
    if (const std::shared_ptr<UserNotifier> notifier = m_services->notifier) {
        for (const SubscriptionNotice &notice : fresh)
            notifier->post(Localization::translate(SubscriptionChangeRecord::notificationTitle(notice)),
                Localization::translate(notice.summary()));
    }
}

void ConfigOperations::dismissSubscriptionNotice(const SubscriptionNotice &notice)
{
    QList<SubscriptionNotice> notices = m_subscriptionNotices;
    notices.removeAll(notice);
    setSubscriptionNotices(std::move(notices));
}

QCoro::Task<SubscriptionCatalog> ConfigOperations::subscriptionCatalog(QString text)
{
    // The profile as the published catalogue read it: nothing to run, nothing to download again.
    if (m_publishedCatalog && m_publishedCatalog->path == m_configPath && m_publishedCatalog->text == text)
        co_return m_publishedCatalog->catalog;
    const std::optional<QString> binary = m_core.binary();
    if (!binary)
        throw APIError { noCatalogCoreMessage, std::nullopt };
    const QString file = QFileInfo(m_configPath).path() + u"/.palvex-nodes-"_s
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u".conf"_s;
    const std::shared_ptr<FileOps> files = m_services->files;
    // A write failure reaches the caller as it is; then there is nothing to remove.
    files->writeAtomically(file, text.toUtf8());
    ToolResult result;
    {
        const TemporaryProfile guard(files, file);
        result = co_await runDownloadTool(*binary, CoreTool::catalog(file), m_services->durations.toolCatalog);
    }
    if (result.status != 0)
        throw APIError { CoreTool::failureText(result.output, false), std::nullopt };
    co_return Wire::decode<SubscriptionCatalog>(result.standardOutputData());
}
