#include "CorePool.h"

#include "EnhancedModeAuthority.h"
#include "HelperLog.h"

#include <QFileInfo>

CorePool::CorePool(const HelperSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_polkit(std::make_unique<PolkitClient>(settings))
{
}

QString CorePool::logPathFor(const QString &coreLog, uid_t uid)
{
    if (uid == 0)
        return coreLog;
    const QFileInfo info(coreLog);
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    return info.path() + u'/' + info.completeBaseName() + QStringLiteral("-%1").arg(uid) + suffix;
}

qint32 CorePool::status(uid_t uid) const
{
    const auto it = m_runners.find(uid);
    return it == m_runners.end() ? 0 : it->second->status(uid);
}

CoreRunner::StartReply CorePool::start(const Session &session, const HelperProtocol::StartArgs &args, std::optional<QUuid> owner)
{
    CoreRunner *&runner = m_runners[session.uid];
    if (!runner) {
        HelperSettings settings = m_settings;
        settings.coreLog = logPathFor(m_settings.coreLog, session.uid);
        runner = new CoreRunner(settings, this);
        runner->setEnhancedGate([this](const Session &s) { return admitEnhanced(s); });
        connect(runner, &CoreRunner::idle, this, &CorePool::prune, Qt::QueuedConnection);
    }
    const CoreRunner::StartReply reply = runner->start(session, args, owner);
    prune();
    return reply;
}

std::optional<QString> CorePool::admitEnhanced(const Session &session) const
{
    for (const auto &[uid, runner] : m_runners) {
        if (uid != session.uid && runner->enhancedRunning())
            return EnhancedModeAuthority::inUseRefusal(uid);
    }
    // A core this daemon did not start (the tunnel unit's) captures already.
    if (const auto holder = EnhancedModeAuthority::captureDeviceHolder(m_settings.captureDevice))
        return EnhancedModeAuthority::inUseRefusal(*holder);
    return EnhancedModeAuthority::authorize(*m_polkit, session, m_settings.polkitDeadline);
}

void CorePool::stop(uid_t uid, CoreRunner::StopReply reply)
{
    const auto it = m_runners.find(uid);
    if (it == m_runners.end()) {
        reply(std::nullopt);
        return;
    }
    it->second->stop(uid, std::move(reply));
}

void CorePool::stopAll(CoreRunner::StopReply reply)
{
    if (m_runners.empty()) {
        reply(std::nullopt);
        return;
    }
    struct Pending {
        size_t left;
        std::optional<QString> failure;
        CoreRunner::StopReply reply;
    };
    auto pending = std::make_shared<Pending>(Pending { m_runners.size(), std::nullopt, std::move(reply) });
    for (const auto &[uid, runner] : m_runners) {
        runner->stop([pending](std::optional<QString> error) {
            if (error && !pending->failure)
                pending->failure = error;
            if (--pending->left == 0)
                pending->reply(pending->failure);
        });
    }
}

void CorePool::connectionEnded(QUuid id)
{
    for (const auto &[uid, runner] : m_runners)
        runner->connectionEnded(id);
}

void CorePool::prune()
{
    for (auto it = m_runners.begin(); it != m_runners.end();) {
        if (it->second->isIdle()) {
            it->second->deleteLater();
            it = m_runners.erase(it);
        } else {
            ++it;
        }
    }
}
