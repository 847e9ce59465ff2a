/*
 * Model behind the daemon's settings card. refresh, performAction and uninstall each set busy and
 * start a coroutine in HelperSettingsTasks. That coroutine runs the action if there is one, then
 * healthCheck, then clears busy. healthCheck sets the status in stages: first a quick state from
 * the compatibility install or the service registration; then, only when that is ready, whether
 * the daemon answers; then whether its files are this bundle's. A failed registration's text is
 * kept in m_registrationError, so that resolve shows failed instead of notInstalled until an
 * action starts, an uninstall succeeds or the state becomes ready.
 */
#include "system/HelperSettings.h"

#include "system/CompatibilityHelper.h"
#include "system/DaemonService.h"
#include "system/HelperClient.h"
#include "system/HelperReadiness.h"

#include "Platform/Localization.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

namespace HelperSettingsTexts {

// A part name that is not one of the five known ones comes back unchanged, untranslated by this
// function.
QString partName(const QString &part)
{
    if (part == u"daemon")
        return u"辅助程序本体"_s;
    if (part == u"core")
        return u"内核程序"_s;
    if (part == u"pin")
        return u"客户端摘要"_s;
    if (part == u"units")
        return u"服务单元"_s;
    if (part == u"rules")
        return u"授权规则"_s;
    return part;
}

// Each name is translated on its own, then joined with the translated separator into the "%@" of
// the translated template. For example, {"daemon", "rules"} puts two names with one separator into
// notThisBundle.
QString differsText(const QStringList &parts)
{
    QStringList names;
    for (const QString &part : parts)
        names << Localization::translate(partName(part));
    const QString separator = Localization::translate(u"、"_s);
    return Localization::translate(notThisBundle).replace(u"%@"_s, names.join(separator));
}

QString noServiceManagerText(const QString &command)
{
    return Localization::translate(noServiceManager).replace(u"%@"_s, command);
}

} // namespace HelperSettingsTexts

// The card's tasks hold only a guarded pointer to it: a card closed meanwhile ends them quietly.
struct HelperSettingsTasks {
    // The card is assumed alive on entry, because callers pass this. After each await, both the
    // card and the readiness object are checked again before either is touched.
    static QCoro::Task<> healthCheck(QPointer<HelperSettings> settings)
    {
        HelperReadiness *readiness = settings->m_readiness;
        // An installed compatibility daemon starts as ready before any socket check. Otherwise the
        // state comes from the registration, carrying the last registration error.
        if (readiness->compatibility().installed())
            settings->setStatus(HelperStatus::ready());
        else
            settings->setStatus(settings->resolved(settings->m_registrationError));
        if (settings->m_status.kind != HelperStatus::Kind::ready)
            co_return;
        // Dropped once the state resolves to ready, so a later non-ready state no longer carries
        // it.
        settings->m_registrationError.reset();
        // m_readiness is only read into a raw pointer here, so a separate guard is needed to
        // detect its deletion across the awaits.
        QPointer<HelperReadiness> guard(readiness);
        const ServiceResult<> ready = co_await readiness->client().checkReady();
        if (!settings || !guard)
            co_return;
        CompatibilityHelper &compatibility = readiness->compatibility();
        if (!ready) {
            // Without systemd nothing starts the installed daemon: it is not running, and the
            // card says how to start it, not only that it is silent.
            const auto look = [readiness] { return readiness->notRunningState(); };
            // notRunningState reads files and tries the socket, so it runs on a pool thread. When
            // it reports nothing, the card shows notAnswering followed by the client's error on a
            // new line.
            QFuture<std::optional<HelperStatus>> looking = QtConcurrent::run(look);
            const std::optional<HelperStatus> notRunning = co_await looking;
            if (!settings || !guard)
                co_return;
            settings->setStatus(notRunning ? *notRunning
                                           : HelperStatus::failed(HelperSettingsTexts::notAnswering + u'\n' + ready.error().message));
            co_return;
        }
        // It answers; whether it is this bundle's takes reading the files (off the main thread).
        // Another one only is reported: the repair reinstalls it with the administrator's consent.
        const QStringList differing = co_await QtConcurrent::run([&compatibility] { return compatibility.differences(); });
        if (!settings || !guard)
            co_return;
        // An empty list leaves the ready state from the first stage in place.
        if (!differing.isEmpty())
            settings->setStatus(HelperStatus::failed(HelperSettingsTexts::differsText(differing)));
    }

    static QCoro::Task<> refresh(QPointer<HelperSettings> settings)
    {
        co_await healthCheck(settings);
        if (settings)
            settings->setBusy(false);
    }

    // The route is chosen from the state at call time. The compatibility route installs through
    // CompatibilityHelper directly, so HelperReadiness's once-per-run limit does not apply. A
    // failed state repairs the registration. Anything else goes through requireReady, which
    // registers or opens the approval settings.
    static QCoro::Task<> act(QPointer<HelperSettings> settings, HelperStatus was)
    {
        HelperReadiness *readiness = settings->m_readiness;
        settings->m_registrationError.reset();
        settings->setActionError(std::nullopt);
        ServiceResult<> outcome;
        // Computed before the awaits and reused after them, to decide whether a failure is a
        // registration error.
        const bool compatibilityPath = readiness->compatibility().needed() || readiness->compatibility().installed();
        if (compatibilityPath) {
            ServiceResult<> installed = co_await readiness->compatibility().install();
            outcome = std::move(installed);
        } else if (was.kind == HelperStatus::Kind::failed) {
            ServiceResult<> repaired = co_await readiness->repairRegistration();
            outcome = std::move(repaired);
        } else {
            ServiceResult<> registered = co_await readiness->requireReady();
            outcome = std::move(registered);
        }
        if (!settings)
            co_return;
        if (!outcome) {
            const QString description = outcome.error().message;
            // A registration that failed is the state of a daemon that is not installed yet; any
            // other failure is the action's, shown beside the daemon's state as it now is.
            if (!compatibilityPath)
                settings->m_registrationError = description;
            settings->setActionError(description);
        }
        co_await healthCheck(settings);
        if (settings)
            settings->setBusy(false);
    }

    // Removes the compatibility install when present. Otherwise it unregisters the managed
    // service, which succeeds at once when nothing is registered.
    static QCoro::Task<> uninstall(QPointer<HelperSettings> settings)
    {
        HelperReadiness *readiness = settings->m_readiness;
        settings->setActionError(std::nullopt);
        ServiceResult<> outcome;
        if (readiness->compatibility().installed()) {
            ServiceResult<> removed = co_await readiness->compatibility().uninstall();
            outcome = std::move(removed);
        } else {
            ServiceResult<> unregistered = co_await readiness->unregisterManagedService();
            outcome = std::move(unregistered);
        }
        if (!settings)
            co_return;
        if (outcome)
            settings->m_registrationError.reset();
        else
            settings->setActionError(outcome.error().message);
        co_await healthCheck(settings);
        if (settings)
            settings->setBusy(false);
    }
};

// m_readiness is declared before m_status, so it is already set when resolved() reads it here.
HelperSettings::HelperSettings(HelperReadiness &readiness, QObject *parent)
    : QObject(parent)
    , m_readiness(&readiness)
    , m_status(resolved(std::nullopt))
{
}

// Only the bundle and the service registration are consulted; healthCheck handles the
// compatibility install before calling this.
HelperStatus HelperSettings::resolved(const std::optional<QString> &error) const
{
    return HelperStatus::resolve(m_readiness->isBundled(), m_readiness->service().status(), error);
}

bool HelperSettings::canUninstall() const
{
    const int status = m_readiness->service().status();
    return m_readiness->compatibility().installed() || status == DaemonService::enabled
        || status == DaemonService::requiresApproval;
}

// Signals only on a real change; HelperStatus is compared field by field.
void HelperSettings::setStatus(HelperStatus status)
{
    if (m_status == status)
        return;
    m_status = std::move(status);
    Q_EMIT statusChanged();
}

void HelperSettings::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

// Uses statusChanged as well, so a card watching one signal rereads both the state and the
// action's error.
void HelperSettings::setActionError(std::optional<QString> error)
{
    if (m_actionError == error)
        return;
    m_actionError = std::move(error);
    Q_EMIT statusChanged();
}

// Busy is set before the task starts and is cleared only by the task, so calls made in between are
// ignored.
void HelperSettings::refresh()
{
    if (m_busy || !m_readiness)
        return;
    setBusy(true);
    HelperSettingsTasks::refresh(this);
}

// Approval only needs the system settings and ready only needs a fresh look. Neither of them sets
// busy or starts an action.
void HelperSettings::performAction()
{
    if (m_busy || !m_readiness)
        return;
    switch (m_status.kind) {
    case HelperStatus::Kind::ready:
        refresh();
        return;
    case HelperStatus::Kind::needsApproval:
        m_readiness->service().openSettings();
        return;
    case HelperStatus::Kind::notRunning:
        // This bundle's files only want starting, by hand: the button looks again once they run.
        if (!m_status.otherBundle) {
            refresh();
            return;
        }
        break;
    case HelperStatus::Kind::notInstalled:
    case HelperStatus::Kind::failed:
        break;
    }
    setBusy(true);
    // The state is passed by value, so act's route uses the state that the button showed, even if
    // healthCheck changes it later.
    HelperSettingsTasks::act(this, m_status);
}

void HelperSettings::uninstall()
{
    if (m_busy || !m_readiness)
        return;
    setBusy(true);
    // Busy stays set until the removal and the following health check end.
    HelperSettingsTasks::uninstall(this);
}
