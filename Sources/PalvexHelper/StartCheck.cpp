#include "StartCheck.h"

#include "HelperLog.h"
#include "PeerCheck.h"
#include "UserWait.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <mutex>

#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Under the test hook: the uid's checks wait for the hold file, bounded.
void holdForTest(const QString &hold, std::optional<uid_t> holdUid, uid_t uid)
{
    if (hold.isEmpty() || holdUid != uid)
        return;
    helperLog(QStringLiteral("test hook: holding the start checks of uid %1 until %2 exists").arg(uid).arg(hold));
    const QDeadlineTimer limit(std::chrono::minutes(1));
    while (!QFile::exists(hold) && !limit.hasExpired())
        QThread::msleep(10);
}

QString appRefusal(qint32 appPID)
{
    return QStringLiteral("refused appPID %1: not a running process of the requesting user").arg(appPID);
}

} // namespace

StartCheck::Outcome::~Outcome()
{
    if (pidfd >= 0)
        ::close(pidfd);
}

StartCheck::StartCheck(const HelperSettings &settings)
    : m_deadline(settings.startCheckDeadline)
    , m_hold(settings.startCheckHold)
    , m_holdUid(settings.startCheckHoldUid)
    // Each connection has a bounded number of requests in flight, and each person bounded connections.
    , m_pool(kThreads, 1, 4096)
{
}

StartCheck::Result StartCheck::refused(const QString &why)
{
    auto outcome = std::make_shared<Outcome>();
    outcome->refusal = why;
    return outcome;
}

QString StartCheck::busyRefusal()
{
    return QStringLiteral("busy: too many users' requests at once; try again");
}

QString StartCheck::noAccountRefusal(uid_t uid)
{
    return QStringLiteral("refused user: uid %1 has no account").arg(uid);
}

QString StartCheck::refuseLate(const Session &session) const
{
    const QString message = QStringLiteral("refused start: the account and process checks of uid %1 did not answer within %2 ms")
                                .arg(session.uid)
                                .arg(m_deadline.count());
    helperLogForUid(session.person, message);
    return message;
}

StartCheck::Result StartCheck::check(uid_t uid, qint32 appPID, const QString &hold, std::optional<uid_t> holdUid)
{
    holdForTest(hold, holdUid, uid);
    auto outcome = std::make_shared<Outcome>();
    // Root's command line may start a core that runs until a stop; no one else leaves one behind.
    if (!(uid == 0 && appPID == 0)) {
        if (appPID < 1)
            return refused(appRefusal(appPID));
        // The pidfd pins the process while its owner is read, so a recycled pid is not taken for it.
        outcome->pidfd = openPidfd(pid_t(appPID));
        if (outcome->pidfd < 0)
            return refused(appRefusal(appPID));
        struct stat st {};
        const bool owned = ::stat(QStringLiteral("/proc/%1").arg(appPID).toLocal8Bit().constData(), &st) == 0 && (uid == 0 || st.st_uid == uid);
        if (!owned || pidfdExited(outcome->pidfd))
            return refused(appRefusal(appPID));
    }
    outcome->account = CoreLaunch::accountOf(uid);
    if (!outcome->account)
        return refused(noAccountRefusal(uid));
    return outcome;
}

bool StartCheck::submit(const Session &session, qint32 appPID, std::function<void(Result)> done)
{
    return m_pool.submit(session.person, [uid = session.uid, appPID, hold = m_hold, holdUid = m_holdUid, done = std::move(done)] {
        done(check(uid, appPID, hold, holdUid));
    });
}

StartCheck::Result StartCheck::await(const Session &session, qint32 appPID)
{
    // Shared with the check, which may answer after this wait has given up on it.
    struct Answer {
        ~Answer()
        {
            if (ready >= 0)
                ::close(ready);
        }
        std::mutex mutex;
        Result result;
        bool dropped = false;
        int ready = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    };
    auto answer = std::make_shared<Answer>();
    if (answer->ready < 0)
        return refused(busyRefusal());
    const QDeadlineTimer deadline(m_deadline);
    const bool queued = submit(session, appPID, [answer](Result result) {
        const std::lock_guard lock(answer->mutex);
        if (answer->dropped)
            return; // its descriptor closes with it
        answer->result = std::move(result);
        const eventfd_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(answer->ready, &one, sizeof one);
    });
    if (!queued)
        return refused(busyRefusal());
    int which = -1;
    const UserWait::Outcome waited = UserWait::waitReadable(&answer->ready, 1, deadline, &which);
    const std::lock_guard lock(answer->mutex);
    if (answer->result) // also one that came as the wait ended
        return std::move(answer->result);
    answer->dropped = true;
    if (waited == UserWait::Outcome::cancelled)
        return refused(QStringLiteral("the daemon is stopping"));
    return refused(refuseLate(session));
}
