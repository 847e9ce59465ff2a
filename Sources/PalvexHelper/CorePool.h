// One core per uid: each user's requests reach that user's own CoreRunner, so no user's core
// keeps another's from starting or stopping. Enhanced mode captures the whole machine and is one
// per machine: its refusal names the user who holds it. Lives on the "core" thread.
#pragma once

#include "CoreRunner.h"
#include "PolkitClient.h"

#include <map>
#include <memory>

class CorePool : public QObject {
    Q_OBJECT
public:
    explicit CorePool(const HelperSettings &settings, QObject *parent = nullptr);

    // The log of a uid's core: the configured one for root, one beside it for every other uid.
    static QString logPathFor(const QString &coreLog, uid_t uid);

    qint32 status(uid_t uid) const;
    CoreRunner::StartReply start(const Session &session, const HelperProtocol::StartArgs &args, std::optional<QUuid> owner);
    void stop(uid_t uid, CoreRunner::StopReply reply);
    // Every core (daemon stop); one reply once all have ended, with the first failure.
    void stopAll(CoreRunner::StopReply reply);
    void connectionEnded(QUuid id);

private:
    std::optional<QString> admitEnhanced(const Session &session) const;
    void prune();

    HelperSettings m_settings;
    std::unique_ptr<PolkitClient> m_polkit;
    std::map<uid_t, CoreRunner *> m_runners;
};
