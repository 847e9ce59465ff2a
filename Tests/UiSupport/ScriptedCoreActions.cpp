/*
 * Scripted fakes for the core commands. Every call is recorded as one text line in `calls`.
 * Awaited calls also join a first-in, first-out queue and stay suspended until the test releases
 * them one at a time, each with either no failure or a failure message. ScriptedConfig and
 * ScriptedLive reach this shared state through m_owner and turn a released failure into either the
 * optional answer or a thrown APIError, depending on each command's signature. Answers that carry
 * data are copied from fields the test fills in beforehand.
 */
#include "ScriptedCoreActions.h"

#include "api/APIError.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>

using namespace Qt::StringLiterals;

// Descriptions of the pending calls, oldest first, which is the order release() answers them in.
QStringList ScriptedCoreActions::waiting() const
{
    QStringList list;
    for (const auto &waiter : m_waiting)
        list << waiter->call;
    return list;
}

// Answers only the oldest waiter and returns false when nothing waits; two pending calls therefore
// need two release() calls.
bool ScriptedCoreActions::release(std::optional<QString> failure)
{
    if (m_waiting.empty())
        return false;
    const std::shared_ptr<Waiter> waiter = m_waiting.front();
    m_waiting.pop_front();
    waiter->answer = std::move(failure);
    // The answer is stored before the timer starts, and start(0) defers the resumption to the
    // event loop, so the waiting coroutine continues only after release() has returned and
    // released() has been emitted.
    if (waiter->wake)
        waiter->wake->start(0);
    Q_EMIT released();
    return true;
}

// Records the call, queues a waiter and sleeps on that waiter's timer until release() stores an
// answer; the stored failure, or none, becomes the result.
QCoro::Task<std::optional<QString>> ScriptedCoreActions::wait(QString call)
{
    calls << call;
    // Each wait wakes on a timer of its own: several waits on one shared signal were all resumed
    // by each release, one of them after it had finished.
    auto waiter = std::make_shared<Waiter>(Waiter { std::move(call), std::nullopt });
    waiter->wake = std::make_shared<QTimer>();
    waiter->wake->setSingleShot(true);
    m_waiting.push_back(waiter);
    const std::shared_ptr<QTimer> wake = waiter->wake;
    // The loop suspends again if the timer ever fires before an answer has been stored.
    while (!waiter->answer)
        co_await qCoro(wake.get(), &QTimer::timeout);
    co_return *waiter->answer;
}

// Same as the wait above, but the wait also ends when `cancel` trips while the call is still
// queued; it then throws Cancelled instead of answering.
QCoro::Task<std::optional<QString>> ScriptedCoreActions::wait(QString call, CancelToken cancel)
{
    calls << call;
    auto waiter = std::make_shared<Waiter>(Waiter { std::move(call), std::nullopt });
    waiter->wake = std::make_shared<QTimer>();
    waiter->wake->setSingleShot(true);
    m_waiting.push_back(waiter);
    const std::weak_ptr<Waiter> weak = waiter;
    // The handler holds only a weak pointer and returns early when the waiter is gone or already
    // answered, so a cancel after release() changes nothing.
    cancel.onCancel(this, [this, weak] {
        const std::shared_ptr<Waiter> tripped = weak.lock();
        if (!tripped || tripped->answer)
            return;
        // Taking the waiter out of the queue keeps a later release() from answering a call that
        // nobody waits for any more.
        std::erase(m_waiting, tripped);
        tripped->cancelled = true;
        tripped->wake->start(0);
    });
    const std::shared_ptr<QTimer> wake = waiter->wake;
    while (!waiter->answer && !waiter->cancelled)
        co_await qCoro(wake.get(), &QTimer::timeout);
    // Cancelled is only set while no answer has been stored, so the two outcomes never mix.
    if (waiter->cancelled)
        throw Cancelled {};
    co_return *waiter->answer;
}

void ScriptedConfig::reload()
{
    // Synchronous commands are recorded but never queued, so they need no release() and waiting()
    // never lists them.
    m_owner.calls << u"reload"_s;
}

QCoro::Task<std::optional<QString>> ScriptedConfig::updateSubscriptions()
{
    const std::optional<QString> failure = co_await m_owner.wait(u"updateSubscriptions"_s);
    co_return failure;
}

QCoro::Task<> ScriptedConfig::switchProfile(QString name)
{
    // switchProfile has no result, so a released failure is thrown as an APIError out of the task.
    const std::optional<QString> failure = co_await m_owner.wait(u"switchProfile "_s + name);
    if (failure)
        throw APIError { *failure, std::nullopt };
}

QCoro::Task<std::optional<QString>> ScriptedConfig::validate(QString text)
{
    // Only the text's length is recorded; a 120-character draft shows up as "validate 120".
    const std::optional<QString> failure = co_await m_owner.wait(u"validate "_s + QString::number(text.size()));
    co_return failure;
}

QCoro::Task<std::optional<QString>> ScriptedConfig::saveConfig(QString text, std::optional<QString> expected)
{
    Q_UNUSED(expected);
    const std::optional<QString> failure = co_await m_owner.wait(u"saveConfig "_s + QString::number(text.size()));
    // onSave runs only on a release without failure, and it receives the full saved text.
    if (!failure && m_owner.onSave)
        m_owner.onSave(text);
    co_return failure;
}

QCoro::Task<QString> ScriptedConfig::copyDraftAndSwitch(QString target, QString text, DraftCheck check)
{
    // The caller's draft check runs first; if it fails, the APIError is thrown before any wait, so
    // the call appears in neither calls nor waiting().
    auto checking = check(text);
    const std::optional<QString> checked = co_await checking;
    if (checked)
        throw APIError { *checked, std::nullopt };
    const std::optional<QString> failure = co_await m_owner.wait(u"copyDraftAndSwitch "_s + target);
    if (failure)
        throw APIError { *failure, std::nullopt };
    // On success, the answer is the test's keptCopy.
    co_return m_owner.keptCopy;
}

QCoro::Task<> ScriptedConfig::renameProfile(QString from, QString to)
{
    const std::optional<QString> failure = co_await m_owner.wait(u"renameProfile "_s + from + u' ' + to);
    if (failure)
        throw APIError { *failure, std::nullopt };
}

void ScriptedConfig::refreshProfiles()
{
    m_owner.calls << u"refreshProfiles"_s;
}

void ScriptedConfig::createProfile(const QString &name, const QString &contents)
{
    m_owner.calls << u"createProfile "_s + name + u' ' + QString::number(contents.size());
    // When the test sets storeFailure, each synchronous store command throws it, after the call
    // has been recorded.
    if (m_owner.storeFailure)
        throw APIError { *m_owner.storeFailure, std::nullopt };
}

void ScriptedConfig::duplicateProfile(const QString &name, const QString &as)
{
    m_owner.calls << u"duplicateProfile "_s + name + u' ' + as;
    if (m_owner.storeFailure)
        throw APIError { *m_owner.storeFailure, std::nullopt };
}

void ScriptedConfig::removeProfile(const QString &name)
{
    m_owner.calls << u"removeProfile "_s + name;
    if (m_owner.storeFailure)
        throw APIError { *m_owner.storeFailure, std::nullopt };
}

QCoro::Task<PreparedProfileImport> ScriptedConfig::prepareProfileImport(QString source, std::optional<QString> name)
{
    // A missing name leaves an empty last word, so the line ends in a space: "prepareProfileImport
    // src ".
    const std::optional<QString> failure = co_await m_owner.wait(u"prepareProfileImport "_s + source + u' ' + name.value_or(QString()));
    if (failure)
        throw APIError { *failure, std::nullopt };
    co_return PreparedProfileImport(m_owner.preview); // a copy: QCoro moves from what co_return names
}

QCoro::Task<> ScriptedConfig::importProfile(QString name, QString text)
{
    const std::optional<QString> failure = co_await m_owner.wait(u"importProfile "_s + name + u' ' + QString::number(text.size()));
    if (failure)
        throw APIError { *failure, std::nullopt };
}

QCoro::Task<SubscriptionCatalog> ScriptedConfig::subscriptionCatalog(QString text)
{
    const std::optional<QString> failure = co_await m_owner.wait(u"subscriptionCatalog "_s + QString::number(text.size()));
    if (failure)
        throw APIError { *failure, std::nullopt };
    co_return SubscriptionCatalog(m_owner.catalog); // a copy: QCoro moves from what co_return names
}

QCoro::Task<> ScriptedConfig::loadNodeCatalog(bool force)
{
    const std::optional<QString> failure = co_await m_owner.wait(u"loadNodeCatalog "_s + (force ? u"true"_s : u"false"_s));
    if (failure)
        throw APIError { *failure, std::nullopt };
}

QCoro::Task<std::optional<QString>> ScriptedConfig::saveProxyChain(
    ConfigGroup chain, std::optional<QString> originalName, QString path, QString)
{
    // Chain "Relay" with members A and B, no original name and path p is recorded as
    // "saveProxyChain Relay A|B - p"; the expected text is ignored here.
    const QString call = u"saveProxyChain "_s + chain.name + u' ' + chain.members.join(u'|') + u' '
        + originalName.value_or(u"-"_s) + u' ' + path;
    const std::optional<QString> failure = co_await m_owner.wait(call);
    co_return failure;
}

QCoro::Task<std::optional<QString>> ScriptedConfig::removeEntry(QString name, bool isSubscription)
{
    co_return co_await m_owner.wait(u"removeEntry "_s + name + (isSubscription ? u" subscription"_s : u" node"_s));
}

QCoro::Task<std::optional<QString>> ScriptedConfig::makeDefaultPolicy(QString group, QString path, QString expected)
{
    // The expected text goes into its own list, so a test can check it without it lengthening the
    // call line.
    m_owner.expectedTexts << expected;
    co_return co_await m_owner.wait(u"makeDefaultPolicy "_s + group + u' ' + path);
}

QCoro::Task<std::optional<QString>> ScriptedConfig::linkPolicyRule(
    QString group, PolicyGroupUse usage, QString path, QString expected)
{
    m_owner.expectedTexts << expected;
    // The usage is spelled out as its mode's raw value, rule type and value, each separated by a
    // space.
    co_return co_await m_owner.wait(u"linkPolicyRule "_s + group + u' ' + PolicyGroupUse::rawValue(usage.mode) + u' '
                            + usage.ruleType + u' ' + usage.value + u' ' + path);
}

QCoro::Task<std::optional<QString>> ScriptedConfig::deleteProxyChain(QString name, QString path, QString expected)
{
    m_owner.expectedTexts << expected;
    co_return co_await m_owner.wait(u"deleteProxyChain "_s + name + u' ' + path);
}

QCoro::Task<std::optional<QString>> ScriptedConfig::editSubscription(SubscriptionSource source, QString url,
    QString, QString, qint64 intervalHours, std::optional<QString> name, std::optional<QString> expectedPath)
{
    // The filter and user agent are not recorded; a missing name or expected path is written as
    // "-".
    co_return co_await m_owner.wait(u"editSubscription "_s + source.name + u' ' + url + u' ' + QString::number(intervalHours)
                            + u' ' + name.value_or(u"-"_s) + u' ' + expectedPath.value_or(u"-"_s));
}

// The notice is recorded by its source alone.
void ScriptedConfig::dismissSubscriptionNotice(const SubscriptionNotice &notice)
{
    m_owner.calls << u"dismissSubscriptionNotice "_s + notice.source;
}

// setIPv6 and resetSubscriptionTraffic answer no failure at once and are neither recorded nor
// queued.
QCoro::Task<std::optional<QString>> ScriptedConfig::setIPv6(bool)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> ScriptedConfig::resetSubscriptionTraffic()
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> ScriptedConfig::addNode(QString input)
{
    co_return co_await m_owner.wait(u"addNode "_s + input);
}

QCoro::Task<std::optional<QString>> ScriptedConfig::addSubscription(
    QString name, QString url, QString, QString, qint64 intervalHours)
{
    co_return co_await m_owner.wait(u"addSubscription "_s + name + u' ' + url + u' ' + QString::number(intervalHours));
}

EngineCommands ScriptedCoreActions::commands()
{
    // One config object serves as the profile, edit and subscription commands alike; the run
    // commands come from m_run.
    return { takeover, routing, latency, publicIP, live, config, config, config, m_run };
}

// MARK: - The live data's commands

void ScriptedLive::closeConnection(quint64 id)
{
    m_owner.calls << u"closeConnection "_s + QString::number(id);
}

void ScriptedLive::clearConnections()
{
    m_owner.calls << u"clearConnections"_s;
}

void ScriptedLive::observeActiveConnections(bool on, const QString &source)
{
    m_owner.calls << u"observeActiveConnections "_s + (on ? u"true "_s : u"false "_s) + source;
}

void ScriptedLive::closeAllConnections()
{
    m_owner.calls << u"closeAllConnections"_s;
}

QCoro::Task<DNSCache> ScriptedLive::dnsCache(CancelToken cancel)
{
    // The QPointer turns null if the owning actions are destroyed while this call waits.
    const QPointer<ScriptedCoreActions> self(&m_owner);
    const std::optional<QString> failure = co_await m_owner.wait(u"dnsCache"_s, cancel);
    // An answer still on its way when the test ended finds these actions gone.
    if (!self)
        throw Cancelled {};
    if (failure)
        throw APIError { *failure, std::nullopt };
    co_return DNSCache(m_owner.dns); // a copy: QCoro moves from what co_return names
}

QCoro::Task<DNSFlushResult> ScriptedLive::flushDNS(CancelToken cancel)
{
    const QPointer<ScriptedCoreActions> self(&m_owner);
    const std::optional<QString> failure = co_await m_owner.wait(u"flushDNS"_s, cancel);
    if (!self)
        throw Cancelled {};
    if (failure)
        throw APIError { *failure, std::nullopt };
    // The flush result reports the test's `flushed` value.
    co_return DNSFlushResult { m_owner.flushed };
}

void ScriptedLive::setWindowVisible(bool visible, const QString &source)
{
    m_owner.calls << u"setWindowVisible "_s + (visible ? u"true "_s : u"false "_s) + source;
}

QCoro::Task<RouteResult> ScriptedLive::route(QString target)
{
    const std::optional<QString> failure = co_await m_owner.wait(u"route "_s + target);
    if (failure)
        throw APIError { *failure, std::nullopt };
    // The test's routeAnswer is copied and given the asked target, so route("example.org") answers
    // with target "example.org" whatever target routeAnswer held.
    RouteResult answer = m_owner.routeAnswer;
    answer.target = target;
    co_return answer;
}
