/*
 * Turns a request to enable enhanced mode into an answer from polkit's authority, either for the
 * requesting process itself or, when no process of the user asks, for the user's session that
 * logind reports. Both paths end in check(), which builds polkit's subject, sends
 * CheckAuthorization over the PolkitClient with whatever is left of the caller's deadline, and
 * maps a missing reply, an error, or the (authorized, challenge) pair to either none or a refusal
 * text. Root returns none before any bus call is made. For a process, the answer counts only if
 * that process still lives once polkit has replied.
 */
#include "EnhancedModeAuthority.h"

#include "CoreLaunch.h"
#include "PolkitClient.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFile>
#include <QVariantMap>


namespace EnhancedModeAuthority {

namespace {

QString refusal(const QString &reason)
{
    return QStringLiteral("refused enhanced mode: ") + reason;
}

} // namespace

QString inUseRefusal(std::optional<uid_t> holder)
{
    QString who = QStringLiteral("another user");
    if (holder) {
        const auto account = CoreLaunch::accountOf(*holder);
        // With an account the holder appears by name and uid; without one only the uid appears,
        // e.g. "uid 1000".
        who = account ? QStringLiteral("%1 (uid %2)").arg(QString::fromLocal8Bit(account->name)).arg(*holder) : QStringLiteral("uid %1").arg(*holder);
    }
    return refusal(QStringLiteral("it is on for ") + who + QStringLiteral("; one user at a time may capture the machine's traffic"));
}

namespace {

QString noAuthority()
{
    return refusal(QStringLiteral("no polkit authority answers on the system bus to authorise it; only root may turn it on"));
}

QString noAnswer(const QString &who, std::chrono::milliseconds deadline)
{
    // `deadline` is the request's whole budget, not the time left, so the message names the full
    // bound the caller gave.
    return refusal(QStringLiteral("%1 did not answer on the system bus within %2 ms; only root may turn it on").arg(who).arg(deadline.count()));
}

std::chrono::milliseconds remaining(const QDeadlineTimer &deadline)
{
    // Clamped at 0 so that an expired deadline passes 0 ms on to the call instead of a negative
    // count.
    return std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime()));
}

QString subjectGone()
{
    return refusal(QStringLiteral("the requesting process exited before polkit's answer came"));
}

// polkit's answer for a subject (kind and details) of `uid`: none when authorised. `limit`: the
// whole time the request had for its questions, which `until` ends. `process`: the subject, when
// it is a process, whose end explains an error polkit answers with.
std::optional<QString> check(const PolkitClient &polkit, const QString &kind, const QVariantMap &subjectDetails, uid_t uid,
                             const QDeadlineTimer &until, std::chrono::milliseconds limit, const PeerProcess *process = nullptr)
{
    // polkit's subject is a (kind, details) struct; the call's own details are an empty string
    // map, and flags 0 asks without user interaction.
    QDBusArgument subject;
    subject.beginStructure();
    subject << kind << subjectDetails;
    subject.endStructure();
    QDBusArgument details;
    details.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    details.endMap();
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.PolicyKit1"), QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
                                                       QStringLiteral("org.freedesktop.PolicyKit1.Authority"), QStringLiteral("CheckAuthorization"));
    call << QVariant::fromValue(subject) << QString::fromLatin1(kAction) << QVariant::fromValue(details) << quint32(0) << QString();
    const std::optional<QDBusMessage> reply = polkit.call(call, remaining(until));
    // No reply at all, or the bus's NoReply error, means the deadline passed: reported as silence,
    // not as a refusal.
    if (!reply || reply->errorName() == u"org.freedesktop.DBus.Error.NoReply")
        return noAnswer(QStringLiteral("polkit's authority"), limit);
    // Any other error or an empty reply counts as no authority, unless the subject process has
    // died and the error is polkit's own.
    if (reply->type() != QDBusMessage::ReplyMessage || reply->arguments().isEmpty()) {
        // polkitd answers an error for a subject that no longer exists: it did answer.
        if (process && !process->alive() && reply->errorName().startsWith(QLatin1String("org.freedesktop.PolicyKit1.")))
            return subjectGone();
        return noAuthority();
    }

    // The reply is polkit's (authorized, challenge, details) struct; only the first two fields are
    // read.
    const QDBusArgument result = reply->arguments().constFirst().value<QDBusArgument>();
    bool authorized = false;
    bool challenge = false;
    result.beginStructure();
    result >> authorized >> challenge;
    if (authorized)
        return std::nullopt;
    // challenge means polkit would allow it after authentication, which a non-interactive question
    // can never supply.
    return refusal(challenge ? QStringLiteral("polkit asks an administrator's authentication for uid %1 (not an active local session)").arg(uid)
                             : QStringLiteral("polkit does not authorise it for uid %1").arg(uid));
}

} // namespace

std::optional<QString> authorize(const PolkitClient &polkit, const Session &session, std::chrono::milliseconds deadline)
{
    // Root may always turn it on, so no bus call is made for uid 0.
    if (session.uid == 0)
        return std::nullopt;
    // Without the peer's process there is no pid and start time to name as polkit's subject.
    if (!session.process)
        return refusal(QStringLiteral("the requesting process is gone"));
    const PeerProcess &process = *session.process;
    polkit.holdForTest(QStringLiteral("pid %1").arg(process.pid()));
    // The start time taken at accept: polkit decides about the process that asked, or about none
    // (a process that now holds its pid has another start time).
    const std::optional<QString> refused = check(polkit, QStringLiteral("unix-process"),
                                                 { { QStringLiteral("pid"), QVariant::fromValue(quint32(process.pid())) },
                                                   { QStringLiteral("start-time"), QVariant::fromValue(quint64(process.startTime())) },
                                                   { QStringLiteral("uid"), QVariant::fromValue(qint32(session.uid)) } },
                                                 session.uid, QDeadlineTimer(deadline), deadline, &process);
    if (refused)
        return refused;
    // polkit read the process's session after our question: a process that exited before that
    // read may have left its pid to another, whose session then answered.
    if (!process.alive())
        return subjectGone();
    return std::nullopt;
}

std::optional<QString> authorizeUser(const PolkitClient &polkit, uid_t uid, std::chrono::milliseconds deadline)
{
    if (uid == 0)
        return std::nullopt;
    // One timer for GetUser, the Display property and polkit, so that the three questions together
    // stay within `deadline`.
    const QDeadlineTimer until(deadline);
    const QString noSession = refusal(QStringLiteral("uid %1 has no login session to authorise it").arg(uid));
    const QString noLogind = refusal(QStringLiteral("no login manager answers on the system bus to find the session of uid %1; only root may turn it on").arg(uid));
    // logind's user, then the session it shows (its display): polkit weighs whether it is active.
    QDBusMessage getUser = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                                          QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("GetUser"));
    getUser << quint32(uid);
    const std::optional<QDBusMessage> user = polkit.call(getUser, remaining(until));
    if (!user || user->errorName() == u"org.freedesktop.DBus.Error.NoReply")
        return noAnswer(QStringLiteral("the login manager"), deadline);
    // login1's own errors (such as no such user) mean no session; any other error means logind
    // itself did not answer properly.
    if (user->type() == QDBusMessage::ErrorMessage && !user->errorName().startsWith(QLatin1String("org.freedesktop.login1.")))
        return noLogind;
    if (user->type() != QDBusMessage::ReplyMessage || user->arguments().isEmpty())
        return noSession;
    const QString userPath = user->arguments().constFirst().value<QDBusObjectPath>().path();
    QDBusMessage getDisplay = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), userPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                             QStringLiteral("Get"));
    getDisplay << QStringLiteral("org.freedesktop.login1.User") << QStringLiteral("Display");
    const std::optional<QDBusMessage> display = polkit.call(getDisplay, remaining(until));
    if (!display || display->errorName() == u"org.freedesktop.DBus.Error.NoReply")
        return noAnswer(QStringLiteral("the login manager"), deadline);
    if (display->type() != QDBusMessage::ReplyMessage || display->arguments().isEmpty())
        return noSession;
    // Display is a variant wrapping a (session id, object path) struct; an empty id means the user
    // has no display session.
    const QDBusArgument session = display->arguments().constFirst().value<QDBusVariant>().variant().value<QDBusArgument>();
    QString sessionId;
    QDBusObjectPath sessionPath;
    session.beginStructure();
    session >> sessionId >> sessionPath;
    session.endStructure();
    if (sessionId.isEmpty())
        return noSession;
    // No process is passed: a polkit error here can only become the no-authority refusal.
    return check(polkit, QStringLiteral("unix-session"), { { QStringLiteral("session-id"), sessionId } }, uid, until, deadline);
}

} // namespace EnhancedModeAuthority
