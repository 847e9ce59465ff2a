// ConfigOperations' saves: every change the application makes to the active profile is checked by
// the core, written only over the text it was made from, and applied to a running core.
#include "engine/ConfigOperations.h"

#include "Platform/Clock.h"
#include "Platform/FileOps.h"
#include "api/TransportError.h"
#include "config/ConfigText.h"
#include "config/ProfileStore.h"
#include "engine/CoreRun.h"
#include "engine/CoreServices.h"
#include "engine/Routing.h"
#include "engine/RunHelpers.h"
#include "engine/TakeoverOperations.h"
#include "engine/TakeoverState.h"
#include "engine/CoreOutput.h"
#include "engine/CoreTool.h"
#include "engine/Latency.h"
#include "engine/Routing.h"

#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <cerrno>

using namespace Qt::StringLiterals;

namespace {

// The check file holds the text with its credentials: it goes on every path out of the check.
class CheckFile {
public:
    CheckFile(std::shared_ptr<FileOps> files, QString path) : m_files(std::move(files)), m_path(std::move(path)) { }
    ~CheckFile()
    {
        try {
            m_files->remove(m_path);
        } catch (const FileError &) {
        }
    }
    CheckFile(const CheckFile &) = delete;
    CheckFile &operator=(const CheckFile &) = delete;

private:
    std::shared_ptr<FileOps> m_files;
    QString m_path;
};

// What the active profile holds for a comparison: a missing file is the empty text, an unreadable
// one (an I/O error, bytes that are not UTF-8) is an error and never compares equal.
struct DiskText {
    std::optional<QString> text;
    QString error;
};

DiskText readForComparison(FileOps &files, const QString &path)
{
    try {
        return { ProfileStore::readText(files, path), {} };
    } catch (const FileError &error) {
        if (error.code == ENOENT)
            return { QString(), {} };
        return { std::nullopt, error.message };
    }
}

bool isRunning(const CoreRun &run) { return run.state().kind() == CoreState::Kind::running; }

} // namespace

QString ConfigOperations::lineErrorHeadline(qint64 line)
{
    return u"第 "_s + QString::number(line) + u" 行有错误，配置没有保存\n"_s;
}

bool ConfigOperations::isProfileFailure(const QString &message)
{
    static const QRegularExpression lineError(u"^第 \\d+ 行有错误，配置没有保存\n"_s);
    return message.startsWith(switchFailedHead) || message.startsWith(menuSwitchFailedHead)
        || message.startsWith(checkFailedHeadline) || lineError.match(message).hasMatch();
}

void ConfigOperations::clearProfileFailure()
{
    const std::optional<QString> shown = m_errors.current ? m_errors.current() : std::nullopt;
    if (shown && isProfileFailure(*shown))
        m_errors.set(std::nullopt);
}

QCoro::Task<std::optional<QString>> ConfigOperations::validate(QString text)
{
    co_return co_await checkText(std::move(text), false);
}

QCoro::Task<std::optional<QString>> ConfigOperations::checkText(QString text, bool fetch)
{
    const std::optional<QString> binary = m_core.binary();
    if (!binary)
        co_return noCheckCoreMessage;
    const CoreServices &services = *m_services;
    const std::shared_ptr<Clock> clock = services.clock;
    const QString key = m_configPath + u'\n' + ConfigText::setGeneral(u"enhanced-mode", u"false", text);
    if (const auto passed = m_validatedConfigs.constFind(key);
        !fetch && passed != m_validatedConfigs.cend() && clock->monotonicNow() - *passed < validatedFor)
        co_return std::nullopt;

    // Beside the active profile, so that relative references resolve as they will for it.
    const QString file = QFileInfo(m_configPath).path() + u"/.palvex-check-"_s
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u".conf"_s;
    const std::shared_ptr<FileOps> files = services.files;
    try {
        files->writeAtomically(file, text.toUtf8());
    } catch (const FileError &error) {
        co_return error.message;
    }
    QPointer<ConfigOperations> self(this);
    ToolResult result;
    {
        const CheckFile guard(files, file);
        result = co_await runDownloadTool(*binary, CoreTool::check(file, fetch), services.durations.toolCheck);
    }
    if (result.status == 0) {
        if (self) {
            if (m_validatedConfigs.size() >= maxValidatedConfigs)
                m_validatedConfigs.clear();
            m_validatedConfigs.insert(key, clock->monotonicNow());
        }
        co_return std::nullopt;
    }
    const QString cleaned = CoreTool::failureText(result.output, true);
    if (const std::optional<qint64> line = CoreOutput::errorLine(cleaned))
        co_return lineErrorHeadline(*line) + cleaned;
    co_return checkFailedHeadline + cleaned;
}

QCoro::Task<std::optional<QString>> ConfigOperations::saveConfig(QString text, std::optional<QString> expected)
{
    if (m_takeover->busy())
        co_return takeoverBusyMessage;
    // Noted before the check: a profile switch meanwhile makes the write refuse.
    const QString destination = m_configPath;
    // A text made from what the file no longer holds is refused before any check: the conflict is
    // what the user has to resolve, whatever the check would say. Compared again at the write.
    if (expected) {
        const DiskText disk = readForComparison(*m_services->files, destination);
        if (!disk.text)
            co_return disk.error;
        if (*disk.text != *expected)
            co_return changedOnDiskMessage;
    }
    QPointer<ConfigOperations> self(this);
    const std::optional<QString> refused = co_await validate(text);
    if (refused)
        co_return refused;
    if (!self)
        co_return std::nullopt;
    co_return co_await persistConfig(std::move(text), destination, std::move(expected), false, QString());
}

QCoro::Task<std::optional<QString>> ConfigOperations::persistConfig(QString text, QString destination,
    std::optional<QString> expected, bool rollbackOnFailure, QString restoreNotice)
{
    // From here to the write nothing yields the main thread: no other operation comes between the
    // comparison and the write.
    if (m_configPath != destination)
        co_return profileSwitchedMessage;
    FileOps &files = *m_services->files;
    if (expected) {
        const DiskText disk = readForComparison(files, destination);
        if (!disk.text)
            co_return disk.error;
        if (*disk.text != *expected)
            co_return changedOnDiskMessage;
    }
    try {
        files.writeAtomically(destination, text.toUtf8());
    } catch (const FileError &error) {
        co_return error.message;
    }

    {
        const ChangeBatch batch(*m_profile.batcher());
        m_hooks.cancelAutomaticLatencyTests();
        m_catalogRevision = QUuid::createUuid();
        setLoadingCatalog(false);
        m_catalogLoadedAt.reset();
        m_latency->m_automaticMeasuredAt.clear();
        if (!isRunning(*m_run)) {
            m_routing->setGroups({});
            m_routing->setGlobalRoute(std::nullopt);
        }
        m_hooks.refreshSummary();
    }

    if (isRunning(*m_run)) {
        QPointer<ConfigOperations> self(this);
        std::exception_ptr failure;
        try {
            co_await reloadAndWait();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return std::nullopt;
        if (failure) {
            const QString reason = errorMessage(failure);
            if (!rollbackOnFailure || !expected || m_configPath != destination)
                co_return savedNotAppliedMessage + reason;
            const DiskText disk = readForComparison(files, destination);
            if (!disk.text || *disk.text != text)
                co_return savedNotAppliedMessage + reason;
            try {
                files.writeAtomically(destination, expected->toUtf8());
            } catch (const FileError &error) {
                co_return restoreFailedMessage + error.message;
            }
            m_hooks.refreshSummary();
            co_return restoreNotice + u'\n' + reason;
        }
    }

    clearProfileFailure();
    if (m_latency->automaticLatencyEnabled()) {
        [](QPointer<ConfigOperations> core) -> QCoro::Task<> {
            if (core)
                co_await core->loadNodeCatalog(false);
        }(QPointer<ConfigOperations>(this));
    }
    co_return std::nullopt;
}

std::optional<QString> ConfigOperations::explain(const std::optional<QString> &error, const QString &headline)
{
    if (!error)
        return std::nullopt;
    if (error->startsWith(u"配置已保存"_s))
        return error;
    // The message's own first line gives way to the headline when a detail follows it.
    const qsizetype lineEnd = error->indexOf(u'\n');
    const bool twoPieces = lineEnd > 0 && lineEnd + 1 < error->size();
    return headline + u'\n' + (twoPieces ? error->mid(lineEnd + 1) : *error);
}
