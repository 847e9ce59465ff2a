/*
 * Runs the enhanced-mode tunnel as this user's instance of a systemd template unit. prepare
 * installs the template once, and calls that arrive during an installation share its outcome.
 * start writes a JSON configuration into the user's runtime directory, checks that the unit loads,
 * starts it, and polls until it is connected, fails or times out. stop and waitUntilStopped ask
 * the unit to stop and poll until it is down. Every coroutine holds a shared_ptr to one Shared
 * state, so it can outlive the controller. A generation counter, bumped by every start and stop,
 * lets a running start see that it has been superseded.
 */
#include "system/SystemdTunnelController.h"

#include "Platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>

#include <algorithm>
#include <coroutine>
#include <utility>
#include <vector>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

const QString SystemdTunnelController::missingTemplateMessage = u"应用内缺少 Network Extension，请使用包含系统扩展的构建"_s;
const QString SystemdTunnelController::invalidMessage = u"Network Extension 配置无效"_s;
const QString SystemdTunnelController::startTimeoutMessage = u"Network Extension 启动超时"_s;
const QString SystemdTunnelController::stopTimeoutMessage = u"Network Extension 停止超时"_s;
const QString SystemdTunnelController::cancelledMessage = u"Cancelled"_s;

namespace {

// The one installation under way; every prepare() that comes meanwhile waits for its outcome.
struct Activation {
    // Set once, by finish; a joiner that arrives after that reads it without suspending.
    std::optional<ServiceResult<>> result;
    std::vector<std::coroutine_handle<>> waiters;

    void finish(ServiceResult<> outcome)
    {
        result = std::move(outcome);
        // The list is taken out before resuming, so code run by a waiter cannot change the vector
        // being iterated.
        for (std::coroutine_handle<> waiter : std::exchange(waiters, {}))
            waiter.resume();
    }
};

// Suspends until the activation has its outcome.
struct ActivationOutcome {
    std::shared_ptr<Activation> activation;
    bool await_ready() const noexcept { return activation->result.has_value(); }
    void await_suspend(std::coroutine_handle<> waiter) { activation->waiters.push_back(waiter); }
    void await_resume() const noexcept { }
};

QString systemError(const QString &path)
{
    // Must be called right after the failing system call, before anything else can change errno.
    return path + u": "_s + QString::fromLocal8Bit(::strerror(errno));
}

// Written beside the target and renamed over it, private to the user whatever the umask. Only the
// session's own runtime directory will do: the unit reads exactly this path.
ServiceResult<> writeConfiguration(const QString &path, const QByteArray &bytes)
{
    // For example, /run/user/1000/palvex/tunnel.json gives directory /run/user/1000/palvex and
    // runtime /run/user/1000; only the runtime directory must already exist.
    const QString directory = QFileInfo(path).absolutePath();
    const QString runtime = QFileInfo(directory).absolutePath();
    if (!QFileInfo(runtime).isDir())
        return ServiceResult<>::failure(u"没有用户运行目录 "_s + runtime + u"，无法保存增强模式的配置"_s);
    const QByteArray dir = QFile::encodeName(directory);
    // An existing directory is accepted here and checked next.
    if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST)
        return ServiceResult<>::failure(systemError(directory));
    struct stat st {};
    // lstat does not follow links, so a symlink in place of the directory fails S_ISDIR; the
    // directory must also be owned by the effective uid.
    if (::lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return ServiceResult<>::failure(directory + u": not a directory of this user"_s);

    // mkstemp replaces the XXXXXX in place, so temp then holds the real file name.
    QByteArray temp = dir + "/.tunnel.json.XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return ServiceResult<>::failure(systemError(directory));
    bool ok = ::fchmod(fd, 0600) == 0;
    qsizetype written = 0;
    // Loops over short writes; a return of 0 or -1 ends the loop with ok false.
    while (ok && written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        ok = n > 0;
        written += ok ? n : 0;
    }
    // The data is flushed before the rename, so the target never names a partly written file.
    ok = ok && ::fsync(fd) == 0;
    // The error text is taken before close, which could change errno.
    const QString failure = ok ? QString() : systemError(path);
    ::close(fd);
    if (ok && ::rename(temp.constData(), QFile::encodeName(path).constData()) == 0)
        return {};
    // When writing succeeded, the failure came from the rename.
    const QString message = ok ? systemError(path) : failure;
    ::unlink(temp.constData());
    return ServiceResult<>::failure(message);
}

} // namespace

struct SystemdTunnelController::Shared {
    Settings settings;
    std::shared_ptr<TunnelBackend> backend;
    std::shared_ptr<TunnelInstaller> installer;
    std::shared_ptr<Clock> clock;
    // None when the user name fails unitName; start then fails as invalid, and stops do nothing.
    std::optional<QString> unit;
    // Every start and every stop takes a new one; a start goes on only while it keeps its own.
    quint64 generation = 0;
    // A unit was started or adopted: stops and waits address it.
    bool known = false;
    // Updated by every state read; isConnected reports from it.
    TunnelStatus lastStatus = TunnelStatus::disconnected;
    // The installation in progress, or null when there is none.
    std::shared_ptr<Activation> activation;
};

namespace {

using Shared = SystemdTunnelController::Shared;

QCoro::Task<ServiceResult<>> answer(ServiceResult<> result)
{
    // Wraps a result that is already known, so prepare can return the same task type on every
    // path.
    co_return result;
}

QCoro::Task<> stopUnitDetached(std::shared_ptr<Shared> shared)
{
    // Callers check that the unit is set before this dereference.
    const ServiceResult<> stopped = co_await shared->backend->stopUnit(*shared->unit);
    Q_UNUSED(stopped); // the waits read the unit's state; a refused stop shows there
}

QCoro::Task<TunnelUnitState> readState(std::shared_ptr<Shared> shared)
{
    const TunnelUnitState state = co_await shared->backend->unitState(*shared->unit);
    shared->lastStatus = state.status;
    co_return state;
}

QCoro::Task<ServiceResult<>> runActivation(std::shared_ptr<Shared> shared, std::shared_ptr<Activation> activation)
{
    const ServiceResult<> installed = co_await shared->installer->install();
    // The slot is cleared only if it still holds this activation, and before finish, so a prepare
    // that runs after this point starts a fresh installation.
    if (shared->activation == activation)
        shared->activation.reset();
    activation->finish(installed);
    co_return installed;
}

QCoro::Task<ServiceResult<>> joinActivation(std::shared_ptr<Activation> activation)
{
    ActivationOutcome outcome { activation };
    co_await outcome;
    const ServiceResult<> result = *activation->result;
    co_return result;
}

QCoro::Task<ServiceResult<>> startTunnel(std::shared_ptr<Shared> shared, QString configPath)
{
    // The counter is bumped before any check, so even a start that fails here ends an older
    // start's wait.
    const quint64 token = ++shared->generation;
    if (!shared->unit)
        co_return ServiceResult<>::failure(SystemdTunnelController::invalidMessage);

    // For example: {"configPath":"/p/x.json","tokenDir":"/t"}, written compactly; empty settings
    // are left out.
    QJsonObject configuration { { u"configPath"_s, configPath } };
    if (!shared->settings.tokenDirectory.isEmpty())
        configuration.insert(u"tokenDir"_s, shared->settings.tokenDirectory);
    if (!shared->settings.stateHome.isEmpty())
        configuration.insert(u"stateHome"_s, shared->settings.stateHome);
    const ServiceResult<> saved = writeConfiguration(shared->settings.configurationFile,
        QJsonDocument(configuration).toJson(QJsonDocument::Compact));
    if (!saved)
        co_return saved;

    // The unit's load state first: a template that is not installed cannot start.
    const TunnelUnitState loaded = co_await readState(shared);
    // A stop or a newer start may run while this one awaits, so the token is checked again after
    // every await.
    if (shared->generation != token)
        co_return ServiceResult<>::failure(SystemdTunnelController::cancelledMessage);
    if (loaded.status == TunnelStatus::invalid)
        co_return ServiceResult<>::failure(SystemdTunnelController::invalidMessage);
    // Marked known before StartUnit, so a stop issued while the start is under way reaches the
    // unit.
    shared->known = true;

    const ServiceResult<> started = co_await shared->backend->startUnit(*shared->unit);
    if (!started)
        co_return started;

    const SystemdTunnelController::Durations durations = shared->settings.durations;
    // With the default 50,000 ms wait and 100 ms interval, that is at most about 500 polls.
    const auto deadline = shared->clock->monotonicNow() + durations.startWait;
    while (shared->clock->monotonicNow() < deadline) {
        // Whoever replaced the token owns the unit now: a stop has already asked it to stop, and
        // a newer start is bringing it up.
        if (shared->generation != token)
            co_return ServiceResult<>::failure(SystemdTunnelController::cancelledMessage);
        const TunnelUnitState state = co_await readState(shared);
        if (shared->generation != token)
            co_return ServiceResult<>::failure(SystemdTunnelController::cancelledMessage);
        switch (state.status) {
        case TunnelStatus::connected:
            co_return ServiceResult<>();
        case TunnelStatus::invalid:
            co_return ServiceResult<>::failure(SystemdTunnelController::invalidMessage);
        case TunnelStatus::disconnected:
            // A failed unit carries an error and ends the start; a plain inactive unit is polled
            // again, since it may not have moved yet.
            if (state.lastError)
                co_return ServiceResult<>::failure(*state.lastError);
            break;
        case TunnelStatus::connecting:
        case TunnelStatus::disconnecting:
            break;
        }
        // This sleep cannot be cancelled; the token is checked when it returns.
        co_await shared->clock->sleep(durations.pollInterval, CancelToken());
    }
    // On timeout the unit is asked to stop without waiting for the answer.
    stopUnitDetached(shared);
    co_return ServiceResult<>::failure(SystemdTunnelController::startTimeoutMessage);
}

QCoro::Task<ServiceResult<>> waitStopped(std::shared_ptr<Shared> shared)
{
    const SystemdTunnelController::Durations durations = shared->settings.durations;
    const auto deadline = shared->clock->monotonicNow() + durations.stopWait;
    // When no unit was started or adopted, the loop is skipped and the wait succeeds at once.
    while (shared->known) {
        const TunnelUnitState state = co_await readState(shared);
        if (state.status == TunnelStatus::invalid || state.status == TunnelStatus::disconnected)
            break;
        // The deadline is checked only after a read, so there is at least one read even when
        // stopWait is zero.
        if (shared->clock->monotonicNow() >= deadline)
            co_return ServiceResult<>::failure(SystemdTunnelController::stopTimeoutMessage);
        co_await shared->clock->sleep(durations.pollInterval, CancelToken());
    }
    co_return ServiceResult<>();
}

QCoro::Task<ServiceResult<bool>> adopt(std::shared_ptr<Shared> shared)
{
    // Without a unit name, nothing is adopted and the answer is "not connected".
    if (!shared->unit)
        co_return false;
    const TunnelUnitState state = co_await readState(shared);
    // An instance that loads is kept, connected or not, for later stops.
    shared->known = state.status != TunnelStatus::invalid;
    co_return state.status == TunnelStatus::connected;
}

} // namespace

SystemdTunnelController::Settings SystemdTunnelController::Settings::forUser(
    const QString &resourcesDirectory, const QString &tokenDirectory, const QString &stateHome)
{
    Settings settings;
    const uid_t uid = ::geteuid();
    // When there is no passwd entry, userName stays empty and unitName later gives none.
    if (const struct passwd *entry = ::getpwuid(uid))
        settings.userName = QFile::decodeName(entry->pw_name);
    // For example, uid 1000 gives /run/user/1000/palvex/tunnel.json.
    settings.configurationFile = u"/run/user/%1/palvex/tunnel.json"_s.arg(uid);
    settings.tokenDirectory = tokenDirectory;
    settings.stateHome = stateHome;
    settings.templatePath = resourcesDirectory + u"/systemd/"_s + templateName;
    return settings;
}

SystemdTunnelController::SystemdTunnelController(Settings settings, std::shared_ptr<TunnelBackend> backend,
    std::shared_ptr<TunnelInstaller> installer, std::shared_ptr<Clock> clock)
    : m_shared(std::make_shared<Shared>())
{
    // The unit name is worked out before settings is moved from.
    m_shared->unit = unitName(settings.userName);
    m_shared->settings = std::move(settings);
    m_shared->backend = std::move(backend);
    m_shared->installer = std::move(installer);
    m_shared->clock = std::move(clock);
}

std::optional<QString> SystemdTunnelController::unitName(const QString &userName)
{
    // Made at every start: checked by hand rather than with a regular expression.
    const auto allowed = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'.'
            || u == u'_' || u == u'-';
    };
    if (userName.isEmpty() || !std::all_of(userName.begin(), userName.end(), allowed))
        return std::nullopt;
    return u"dev.palvex.Palvex.tunnel@"_s + userName + u".service"_s;
}

QCoro::Task<ServiceResult<>> SystemdTunnelController::prepare()
{
    // The checks run in order: the bundled template, then an existing installation, then an
    // installation already running, and only then a new one.
    if (!QFileInfo::exists(m_shared->settings.templatePath))
        return answer(ServiceResult<>::failure(missingTemplateMessage));
    if (m_shared->installer->installed())
        return answer(ServiceResult<>());
    if (m_shared->activation)
        return joinActivation(m_shared->activation);
    m_shared->activation = std::make_shared<Activation>();
    return runActivation(m_shared, m_shared->activation);
}

bool SystemdTunnelController::isConnected() const
{
    // Reflects the last state read, which may be older than the unit's current state.
    return m_shared->known && m_shared->lastStatus == TunnelStatus::connected;
}

QCoro::Task<ServiceResult<bool>> SystemdTunnelController::adoptConnected()
{
    return adopt(m_shared);
}

QCoro::Task<ServiceResult<>> SystemdTunnelController::start(QString configPath)
{
    return startTunnel(m_shared, std::move(configPath));
}

void SystemdTunnelController::stop()
{
    // Bumped even when no unit is known, so a start still checking the load state quits at its
    // next check.
    ++m_shared->generation;
    if (m_shared->known && m_shared->unit)
        stopUnitDetached(m_shared);
}

QCoro::Task<ServiceResult<>> SystemdTunnelController::waitUntilStopped()
{
    // The stop is issued first; the wait then polls until the unit is down.
    stop();
    return waitStopped(m_shared);
}
