// The operations views start, recorded in the order they were called instead of run; a
// coroutine waits for its answer until the test releases it, so a test sees a view while the
// operation is still under way. Shared by the view tests; each view adds the operations it calls.
#pragma once

#include "IdleCommands.h"
#include "ScriptedLatency.h"
#include "ScriptedPublicIP.h"
#include "ScriptedRouting.h"
#include "ScriptedLive.h"
#include "ScriptedTakeover.h"
#include "ui/context/UiContext.h"

#include <QObject>
#include <QTimer>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class ScriptedCoreActions;

// The profile, edit and subscription commands, recorded in the owner's calls and answered by its
// release() like the rest (see there for each one's record and answer).
class ScriptedConfig final : public ProfileCommands, public ProfileEditCommands, public SubscriptionCommands {
public:
    explicit ScriptedConfig(ScriptedCoreActions &owner) : m_owner(owner) { }

    QCoro::Task<> switchProfile(QString name) override;
    QCoro::Task<std::optional<QString>> validate(QString text) override;
    QCoro::Task<std::optional<QString>> saveConfig(QString text, std::optional<QString> expected) override;
    QCoro::Task<QString> copyDraftAndSwitch(QString target, QString text, DraftCheck check) override;
    QCoro::Task<> renameProfile(QString from, QString to) override;
    void refreshProfiles() override;
    void createProfile(const QString &name, const QString &contents) override;
    void duplicateProfile(const QString &name, const QString &as) override;
    void removeProfile(const QString &name) override;
    QCoro::Task<PreparedProfileImport> prepareProfileImport(QString source, std::optional<QString> name) override;
    QCoro::Task<> importProfile(QString name, QString text) override;
    void reload() override;
    QCoro::Task<std::optional<QString>> setIPv6(bool on) override;

    // The pages' profile edits, each waiting for its answer, recorded as "addNode <input>",
    // "removeEntry <name> <node|subscription>", "makeDefaultPolicy <group> <path>",
    // "linkPolicyRule <group> <mode> <rule type> <value> <path>", "deleteProxyChain <name> <path>",
    // "saveProxyChain <name> <members joined by |> <original or -> <path>",
    // "addSubscription <name> <url> <interval hours>",
    // "editSubscription <source name> <url> <interval hours> <new name or -> <expected path or ->";
    // the guarded ones keep their expected text in the owner's `expectedTexts`.
    QCoro::Task<std::optional<QString>> addNode(QString input) override;
    QCoro::Task<std::optional<QString>> removeEntry(QString name, bool isSubscription) override;
    QCoro::Task<std::optional<QString>> makeDefaultPolicy(QString group, QString path, QString expected) override;
    QCoro::Task<std::optional<QString>> linkPolicyRule(
        QString group, PolicyGroupUse usage, QString path, QString expected) override;
    QCoro::Task<std::optional<QString>> saveProxyChain(
        ConfigGroup chain, std::optional<QString> originalName, QString path, QString expected) override;
    QCoro::Task<std::optional<QString>> deleteProxyChain(QString name, QString path, QString expected) override;

    QCoro::Task<std::optional<QString>> updateSubscriptions() override;
    QCoro::Task<std::optional<QString>> resetSubscriptionTraffic() override;
    // Recorded at once as "dismissSubscriptionNotice <source name>".
    void dismissSubscriptionNotice(const SubscriptionNotice &notice) override;
    QCoro::Task<std::optional<QString>> addSubscription(
        QString name, QString url, QString filter, QString userAgent, qint64 intervalHours) override;
    QCoro::Task<std::optional<QString>> editSubscription(SubscriptionSource source, QString url, QString filter,
        QString userAgent, qint64 intervalHours, std::optional<QString> name,
        std::optional<QString> expectedPath) override;
    QCoro::Task<SubscriptionCatalog> subscriptionCatalog(QString text) override;
    QCoro::Task<> loadNodeCatalog(bool force) override;

private:
    ScriptedCoreActions &m_owner;
};

class ScriptedCoreActions final : public QObject, public CoreActions {
    Q_OBJECT
public:
    // Every call, oldest first: its name and its arguments, separated by spaces.
    QStringList calls;
    // The concerns' commands, recorded into `calls` as well; the exit addresses' into a list of
    // their own (the pages ask for them on every showing).
    ScriptedRouting routing { calls };
    ScriptedLatency latency { calls };
    ScriptedPublicIP publicIP;

    // The calls whose coroutines still wait for their answer, oldest first.
    QStringList waiting() const;
    // Answers the oldest waiting coroutine: none is success, a message a failure (returned by
    // updateSubscriptions, thrown as APIError by switchProfile). False when none waits.
    bool release(std::optional<QString> failure = std::nullopt);

    // The takeover's and the live data's commands, recorded in `calls` by the fakes held here.
    ScriptedTakeover takeover { calls };
    ScriptedLive live { *this };
    // The profile, edit and subscription commands views get from commands().
    ScriptedConfig config { *this };
    EngineCommands commands() override;

    // The configuration page's (ScriptedConfig): the check and the save answer the released
    // message; the profile operations throw APIError with it. The store's throw `storeFailure`
    // when it is set.
    std::optional<QString> storeFailure;
    // The import's two steps; a released success of the first answers `preview`.
    PreparedProfileImport preview;
    // What a save does before it answers (write the file, as Core would).
    std::function<void(const QString &text)> onSave;
    // The editors' node lists; a released success of the catalogue answers `catalog`.
    SubscriptionCatalog catalog;
    // The DNS page's: a released success answers `dns` (a read) or `flushed` (a flush); a failure
    // throws APIError; a tripped token throws Cancelled at once.
    DNSCache dns;
    qint64 flushed = 0;

    // The rules page's route test, recorded as "route <target>"; a released success answers
    // `routeAnswer` with the target it was asked for.
    RouteResult routeAnswer;
    // What a released draft copy answers as the path of the target's kept file.
    QString keptCopy;
    // The guarded profile edits' expected texts (ScriptedConfig).
    QStringList expectedTexts;

Q_SIGNALS:
    void released();

private:
    IdleRun m_run;
    friend class ScriptedLive;
    friend class ScriptedConfig;

    struct Waiter {
        QString call;
        std::optional<std::optional<QString>> answer;
        bool cancelled = false;
        // Wakes a cancellable wait exactly once however often it is answered or cancelled (a
        // shared signal emitted twice before delivery would resume a finished wait).
        std::shared_ptr<QTimer> wake {};
    };
    // Records the call and waits until its answer comes; the answer.
    QCoro::Task<std::optional<QString>> wait(QString call);
    // The same, leaving the waiting calls and throwing Cancelled when the token trips.
    QCoro::Task<std::optional<QString>> wait(QString call, CancelToken cancel);

    std::deque<std::shared_ptr<Waiter>> m_waiting;
};
