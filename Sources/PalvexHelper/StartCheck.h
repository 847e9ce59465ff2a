// A start's account and process checks: the uid has an account, and the app the start names is a
// live process of it. They ask the name service, which a user may make wait, so they never run on
// the main thread or bare on a user's worker: they run on a small pool of their own, each person
// in turn, under the settings' startCheckDeadline. Past it the start is refused, to the client and
// in the log, and the check's late answer is dropped. Before a user has a worker the main thread
// is told of the answer (the deadline is its timer); a worker waits for it itself, bounded. Any
// thread.
#pragma once

#include "CoreLaunch.h"
#include "HelperSettings.h"
#include "KeyedWorkPool.h"
#include "Session.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class StartCheck {
public:
    struct Outcome {
        Outcome() = default;
        Outcome(const Outcome &) = delete;
        Outcome &operator=(const Outcome &) = delete;
        ~Outcome();
        // The descriptor passes to the caller, who closes it.
        int takePidfd() { return std::exchange(pidfd, -1); }

        std::optional<QString> refusal;
        std::optional<CoreLaunch::Account> account; // set when passed
        // Pins the app's process checked (-1 for root's 0): the core's watch follows that process,
        // never one that took its pid while the start went on. Closed with the outcome.
        int pidfd = -1;
    };
    // Shared, so that an answer dropped anywhere (late, or its daemon gone) closes its descriptor.
    using Result = std::shared_ptr<Outcome>;

    static constexpr int kThreads = 8;

    explicit StartCheck(const HelperSettings &settings);

    // The checks run on the pool; `done` gets their outcome on its thread. False (and `done`
    // dropped) when the pool's queue is full.
    bool submit(const Session &session, qint32 appPID, std::function<void(Result)> done);
    // The checks run on the pool while the calling thread (a user's worker) waits for them until
    // the deadline, or until the daemon stops.
    Result await(const Session &session, qint32 appPID);

    // The refusal of a start whose checks did not answer in time; logged for its person.
    QString refuseLate(const Session &session) const;
    static QString busyRefusal();
    static QString noAccountRefusal(uid_t uid);
    static Result refused(const QString &why);

    // The checks themselves, on the calling thread; `hold`/`holdUid` are the settings' test hook.
    static Result check(uid_t uid, qint32 appPID, const QString &hold = {}, std::optional<uid_t> holdUid = std::nullopt);

private:
    std::chrono::milliseconds m_deadline;
    QString m_hold;
    std::optional<uid_t> m_holdUid;
    KeyedWorkPool m_pool;
};
