// State-changing calls whose reply never arrives, against the reference core: the core killed
// during the call, or its reply held back past the call's deadline (the core still carries the
// call out afterwards). Each call fails with the real reason, and the application then shows what
// the core serves (profile, mode, global exit, selection and groups), then and after the next start.
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "engine/LiveData.h"
#include "engine/LiveFeed.h"
#include "engine/ProblemReporter.h"
#include "engine/Routing.h"
#include "engine/SettingsKeys.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "TestSupport.h"

#include "api/ReplyGuard.h"

#include <QTest>

#include <qcoro/qcorotask.h>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::ScopedEnv;

namespace {

constexpr int coreTimeout = 20000;

enum class Call { profile, mode, global, select, reload };
enum class Loss { killed, delayed };

// How the row's call reached the user: the type thrown and its text, or the banner.
QCoro::Task<QString> thrownBy(QCoro::Task<> call)
{
    try {
        co_await std::move(call);
    } catch (const APIError &error) {
        co_return u"APIError: "_s + error.message;
    } catch (const ServiceError &error) {
        co_return u"ServiceError: "_s + error.message;
    } catch (...) {
        co_return u"another type"_s;
    }
    co_return u"no error"_s;
}

QString groupsText(const QList<PolicyGroup> &groups)
{
    QStringList parts;
    for (const PolicyGroup &group : groups)
        parts.append(group.group + u'=' + group.selected);
    return parts.join(u", "_s);
}

} // namespace

Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(Loss)

class LostReplyE2ETest : public QObject, CoreFixture {
    Q_OBJECT

    QString directory;
    quint16 apiPort = 0;
    quint16 httpPort = 0;
    std::unique_ptr<ScopedEnv> delayEnv;

    QByteArray profileText(const QByteArray &extraGroup) const
    {
        return "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(apiPort) + "\nhttp-listen = 127.0.0.1:"
            + QByteArray::number(httpPort)
            + "\nloglevel = info\n\n[Proxy]\nHK = socks5, 127.0.0.1, 1080\nJP = http, 127.0.0.1, 3128\n\n"
              "[Proxy Group]\nProxy = select, DIRECT, HK, JP\n"
            + extraGroup + "\n[Rule]\nFINAL,Proxy\n";
    }

    QString path(const QString &name) const { return directory + u'/' + name + u".conf"_s; }

    static bool startAndLoad(Core &core)
    {
        core.run().start(false);
        return QTest::qWaitFor(
            [&] { return core.state() == Core::State::running() && core.routing().policiesLoaded() && !core.routing().changingMode(); },
            coreTimeout);
    }

    // What the core serves, read with the application's usual deadlines.
    static QString served(const Core &core)
    {
        std::optional<APIClient> api = core.api();
        if (!api)
            return u"no API"_s;
        api->timeouts = APITimeouts {};
        try {
            const CoreStatus status = QCoro::waitFor(api->status());
            const QString mode = QCoro::waitFor(api->mode());
            const GlobalRoute global = QCoro::waitFor(api->globalRoute());
            const QList<PolicyGroup> groups = QCoro::waitFor(api->policies());
            return status.config + u" | "_s + mode + u" | "_s + global.selected + u" | "_s + groupsText(groups);
        } catch (...) {
            return u"no answer"_s;
        }
    }

    // The same as the application shows it.
    static QString shown(const Core &core)
    {
        return core.config().configPath() + u" | "_s + core.routing().mode() + u" | "_s + core.routing().menuGlobalRoute().selected + u" | "_s
            + groupsText(core.routing().groups());
    }

    static bool settled(const Core &core)
    {
        return !core.config().reloading() && !core.routing().changingMode() && !core.routing().changingGlobalRoute() && !core.config().switchingProfile();
    }

private Q_SLOTS:
    void init()
    {
        setUp(CoreProgram::referenceWithHooks);
        directory = home->dataHome() + u"/Palvex/profiles"_s;
        apiPort = TestSupport::freeLoopbackPort();
        httpPort = TestSupport::freeLoopbackPort();
        TestSupport::writeFile(path(u"Test"_s), profileText({}));
        TestSupport::writeFile(path(u"Work"_s), profileText("Work = select, JP, HK\n"));
        defaults->setString(SettingsKeys::configPath.name, path(u"Test"_s));
        defaults->setString(SettingsKeys::activeProfileName.name, u"Test"_s);
    }

    void cleanup()
    {
        delayEnv.reset();
        tearDown();
    }

    void lostReply_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<Loss>("loss");
        // What the core serves once it has carried out the call.
        QTest::addColumn<QString>("carriedOut");
        // The thrown type, or the banner, before the reason.
        QTest::addColumn<QString>("reported");

        const QString work = u"Work.conf | "_s;
        const QString proxyHK = u"Proxy=HK"_s;
        const struct {
            const char *name;
            Call call;
            QString carriedOut;
            QString reported;
        } calls[] = {
            { "profile", Call::profile, work, u"APIError: "_s },
            { "mode", Call::mode, u" | global | "_s, Routing::modeFailedPrefix },
            { "global exit", Call::global, u" | HK | "_s, Routing::globalFailedPrefix },
            { "selection", Call::select, proxyHK, u"切换到 HK 失败："_s },
            { "reload", Call::reload, u"Extra=DIRECT"_s, u"APIError: "_s },
        };
        for (const auto &row : calls) {
            QTest::addRow("%s, core killed mid-call", row.name) << row.call << Loss::killed << row.carriedOut << row.reported;
            QTest::addRow("%s, reply delayed past the time-out", row.name)
                << row.call << Loss::delayed << row.carriedOut << row.reported;
        }
    }

    void lostReply()
    {
        QFETCH(Call, call);
        QFETCH(Loss, loss);
        QFETCH(QString, carriedOut);
        QFETCH(QString, reported);

        const char *key = call == Call::profile ? "profile"
            : call == Call::mode                 ? "mode-set"
            : call == Call::global               ? "global-select"
            : call == Call::select               ? "select"
                                                 : "reload";
        // A killed core never answers; a delayed one answers well after the shortened deadline.
        const QByteArray held = loss == Loss::killed ? "60000" : "2500";
        delayEnv = std::make_unique<ScopedEnv>("PALVEX_TEST_DELAY", QByteArray(key) + '=' + held);
        CoreServices services = fakes->services();
        if (loss == Loss::delayed)
            services.apiTimeouts.standard = 300ms;
        Core core(*defaults, directory, std::nullopt, false, services);
        QVERIFY(startAndLoad(core));
        QTRY_COMPARE_WITH_TIMEOUT(shown(core), served(core), coreTimeout);
        core.setLastActionError(std::nullopt);
        const qint64 pid = core.run().childPid();
        QVERIFY(pid > 0);

        QString outcome;
        std::optional<QCoro::Task<QString>> thrown;
        switch (call) {
        case Call::profile:
            thrown.emplace(thrownBy(core.config().switchProfile(u"Work"_s)));
            break;
        case Call::reload:
            TestSupport::writeFile(path(u"Test"_s), profileText("Extra = select, DIRECT, HK\n"));
            thrown.emplace(thrownBy(core.config().reloadAndWait()));
            break;
        case Call::mode:
            CoreStateInjector(core).routing().changeMode(u"global"_s);
            QVERIFY(core.routing().changingMode());
            break;
        case Call::global:
            CoreStateInjector(core).routing().selectGlobal(u"HK"_s);
            QVERIFY(core.routing().changingGlobalRoute());
            break;
        case Call::select:
            CoreStateInjector(core).routing().selectOption(u"Proxy"_s, u"HK"_s);
            break;
        }
        if (loss == Loss::killed) {
            // Once the request is on its way, the core goes.
            QTest::qWait(100);
            QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        }
        if (thrown) {
            outcome = QCoro::waitFor(std::move(*thrown));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(settled(core) && core.lastActionError(), coreTimeout);
            outcome = *core.lastActionError();
        }
        QVERIFY(settled(core));

        const QString reason = outcome.mid(reported.size());
        QVERIFY2(outcome.startsWith(reported), qPrintable(outcome));
        if (loss == Loss::delayed) {
            QCOMPARE(reason, ReplyGuard::timedOutMessage);
            // The core carries the call out late; the application follows it.
            QTRY_VERIFY2_WITH_TIMEOUT(served(core).contains(carriedOut), qPrintable(served(core)), coreTimeout);
            QTRY_COMPARE_WITH_TIMEOUT(shown(core), served(core), coreTimeout);
            core.run().stop();
        } else {
            // On a loaded machine the call's own deadline may come before the closed connection is
            // seen; the outcome that follows is the same.
            // The core's end cut the call short: the banner says so (the notice is checked by
            // coreEndDuringAnAction).
            QVERIFY2(reason == ProblemTexts::cutByRunEnd || reason == u"Connection closed"_s
                    || reason == u"Connection refused"_s || reason == ReplyGuard::timedOutMessage,
                qPrintable(reason));
            QTRY_VERIFY_WITH_TIMEOUT(!core.coreRunning(), coreTimeout);
            // The core never carried the call out: the profile and the mode stay what they were.
            QCOMPARE(core.config().configPath(), path(u"Test"_s));
            QCOMPARE(core.routing().mode(), u"rule"_s);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!core.coreRunning(), coreTimeout);

        // The next start, of a core that answers at once, runs what the application showed.
        delayEnv.reset();
        const QString before = shown(core).section(u" | "_s, 0, 2);
        QVERIFY(startAndLoad(core));
        QTRY_COMPARE_WITH_TIMEOUT(shown(core), served(core), coreTimeout);
        QCOMPARE(shown(core).section(u" | "_s, 0, 2), before);
        core.run().stopForQuit();
    }

    // A core killed while an action waits for it is reported as the core's end, naming the action
    // it cut short: never as the action's network failure. The action's request is held by the
    // core's delay hook, so the kill lands while it is on its way.
    void coreEndDuringAnAction_data()
    {
        QTest::addColumn<QByteArray>("endpoint");
        QTest::addColumn<QString>("action");
        QTest::newRow("close all") << QByteArray("close-all") << LiveData::closeAllConnectionsFailed;
        QTest::newRow("reload") << QByteArray("reload") << u"重载配置失败："_s;
        QTest::newRow("mode switch") << QByteArray("mode-set") << Routing::modeFailedPrefix;
    }

    // On a busy machine the core's exit may be read after an action's lost connection has waited
    // its hold and been shown as it was: once the end is seen, within the hold's time, it is named
    // the cause all the same.
    void lostConnectionShownBeforeTheExitIsRead()
    {
        CoreServices services = fakes->services();
        services.durations.actionCutGrace = std::chrono::milliseconds(50);
        Core core(*defaults, directory, std::nullopt, false, services);
        QVERIFY(startAndLoad(core));
        core.setLastActionError(std::nullopt);
        const QString failure = Routing::modeFailedPrefix + u"Connection refused"_s;
        core.setLastActionError(failure); // held while the core runs
        QTRY_COMPARE_WITH_TIMEOUT(core.lastActionError(), std::optional(failure), coreTimeout);
        const qint64 pid = core.run().childPid();
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        // The test's clock stands still: the end comes within the hold's time.
        QTRY_COMPARE_WITH_TIMEOUT(core.lastActionError(), std::optional(Routing::modeFailedPrefix + ProblemTexts::cutByRunEnd), coreTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(core.problemNotice(), coreTimeout);
        QCOMPARE(core.problemNotice()->error.headline, CoreRun::killedBySignalMessage(SIGKILL));
    }

    void coreEndDuringAnAction()
    {
        QFETCH(QByteArray, endpoint);
        QFETCH(QString, action);
        delayEnv = std::make_unique<ScopedEnv>("PALVEX_TEST_DELAY", endpoint + "=60000");
        Core core(*defaults, directory, std::nullopt, false, fakes->services());
        QVERIFY(startAndLoad(core));
        core.setLastActionError(std::nullopt);
        core.setProblemNotice(std::nullopt);
        const qint64 pid = core.run().childPid();
        QVERIFY(pid > 0);

        if (endpoint == "close-all") {
            core.feed().closeAllConnections();
        } else if (endpoint == "reload") {
            core.config().reload();
            QVERIFY(core.config().reloading());
        } else {
            CoreStateInjector(core).routing().changeMode(u"global"_s);
            QVERIFY(core.routing().changingMode());
        }
        QTest::qWait(100); // the request is on its way
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);

        QTRY_VERIFY_WITH_TIMEOUT(!core.coreRunning() && core.lastActionError() && core.problemNotice(), coreTimeout);
        // Whatever came first, the exit or the failed call, the end of the core is the problem.
        QTRY_COMPARE_WITH_TIMEOUT(core.problemNotice()->error.headline, CoreRun::killedBySignalMessage(SIGKILL), coreTimeout);
        const FriendlyError &shown = core.problemNotice()->error;
        QCOMPARE(*core.lastActionError(), action + ProblemTexts::cutByRunEnd);
        QVERIFY2(shown.hint && shown.hint->startsWith(action + ProblemTexts::cutByRunEnd), qPrintable(shown.hint.value_or(QString())));
        QVERIFY(shown.detail && shown.detail->contains(action)); // the raw failure stays in the details
        QVERIFY(!shown.headline.contains(u"无法连接到服务器"_s));
        QVERIFY(!FriendlyError::explain(*core.lastActionError()).headline.contains(u"无法连接到服务器"_s));
        // Nothing later puts the network failure back.
        QTest::qWait(int(fakes->services().durations.actionCutGrace.count()) + 200);
        QCOMPARE(core.problemNotice()->error.headline, CoreRun::killedBySignalMessage(SIGKILL));
        QCOMPARE(*core.lastActionError(), action + ProblemTexts::cutByRunEnd);
        core.run().stopForQuit();
    }
};

PALVEX_TEST_GUILESS_MAIN(LostReplyE2ETest)
#include "tst_lostreplye2e.moc"
