// The prompts a daemon problem brings up, through a recording presenter: which alert for which
// state, the delay, one at a time, and what follows the first button.
#include "HelperBundle.h"
#include "SystemFakes.h"

#include "Platform/Localization.h"
#include "system/HelperPrompt.h"
#include "system/HelperReadiness.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Alert = AlertPresenter::Alert;

// These declarations let QTest::addColumn and QFETCH carry HelperStatus, Alert and ServiceError as
// row values; the data-driven tests below depend on them.
Q_DECLARE_METATYPE(HelperStatus)
Q_DECLARE_METATYPE(AlertPresenter::Alert)
Q_DECLARE_METATYPE(ServiceError)

namespace {

// alertFor appends a blank line and then the detail after this sentence, so each expected text is
// written as repairSentence + "\n\n" + detail.
const QString repairSentence = u"辅助程序已安装，但现在无法响应，常见原因是更新 Palvex 后旧的辅助程序仍在运行。点「修复」重新安装，macOS 会请求一次管理员授权。"_s;
// This is the body for a not-running helper whose files belong to this bundle; its alert pairs it
// with a retry button.
const QString notRunningSentence = u"辅助程序已安装，但没有运行：此系统未运行 systemd，辅助程序不会自动启动。请在终端以管理员身份运行下面的命令启动它，然后点「重试」。"_s;
// This is the body for a not-running helper whose files differ from this bundle; its alert offers
// repair instead of retry.
const QString notRunningOtherSentence = u"辅助程序已安装，但没有运行，且不是此 Palvex 的版本：此系统未运行 systemd，辅助程序不会自动启动。点「修复」以管理员身份重新安装，再在终端以管理员身份运行下面的命令启动它。"_s;
// The same command feeds HelperStatus::notRunning and FakeCompatibilityHelper::handStart, and the
// alert shows it unchanged after the sentence.
const QString startCommand = u"env -i PALVEX_HELPER_SOCKET=/run/palvex/helper.sock /opt/palvex/helper/PalvexHelper"_s;

// Members are initialised in declaration order, so readiness is built after the fakes it takes by
// reference and prompt after readiness. Destruction runs in reverse, so prompt goes first and
// never outlives what it was attached to.
struct Rig {
    HelperBundle bundle;
    FakeHelperClient client;
    FakeDaemonService service;
    FakeCompatibilityHelper compatibility;
    FakeAlertPresenter presenter;
    // The same path is passed as both bundle and install prefix. The readiness tests show that a
    // different prefix makes repairRegistration refuse before any install.
    HelperReadiness readiness { client, service, compatibility, bundle.path(), bundle.path() };
    HelperPrompt prompt;
    // This counts how often any callback returned by retry() has run.
    int retries = 0;

    Rig()
    {
        // Attaching a presenter makes the prompt show alerts. Without one it emits repairRequested
        // instead, as the last test shows.
        prompt.attach(&readiness, &presenter);
        // A 20 ms delay keeps the QTRY waits short while still proving the alert is not shown
        // synchronously.
        prompt.setDurations({ 20ms });
    }
    // The lambda captures this, so a Rig must outlive every callback it hands out. Copying a Rig
    // would leave its callbacks counting on the original.
    std::function<void()> retry()
    {
        return [this] { ++retries; };
    }
};

} // namespace

// The tests cover alert text per state, translation, the delay, dropping of concurrent prompts,
// and what each first button leads to.
class HelperPromptTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row pairs a state with its full alert: title, body, then buttons with the acting button
    // at index 0 and cancel at index 1.
    void alerts_data()
    {
        QTest::addColumn<HelperStatus>("state");
        QTest::addColumn<Alert>("expected");
        QTest::newRow("not installed") << HelperStatus::notInstalled()
                                       << Alert { u"需要安装代理辅助程序"_s,
                                              u"系统代理和增强模式通过辅助程序切换网络设置。安装时 macOS 会请求一次管理员授权，之后切换不再需要输入密码。"_s,
                                              { u"安装"_s, u"取消"_s } };
        QTest::newRow("approval") << HelperStatus::needsApproval()
                                  << Alert { u"请允许 Palvex 在后台运行"_s,
                                         u"在「系统设置 › 通用 › 登录项与扩展」中打开 Palvex 的开关，然后回到 Palvex 再试一次。"_s,
                                         { u"打开系统设置"_s, u"取消"_s } };
        // A failed state carries its message, which becomes the detail after the repair sentence.
        QTest::newRow("failed") << HelperStatus::failed(u"helper: timed out"_s)
                                << Alert { u"代理辅助程序需要修复"_s, repairSentence + u"\n\nhelper: timed out"_s,
                                       { u"修复"_s, u"取消"_s } };
        QTest::newRow("not running") << HelperStatus::notRunning(startCommand)
                                     << Alert { u"代理辅助程序没有运行"_s, notRunningSentence + u"\n\n"_s + startCommand,
                                            { u"重试"_s, u"取消"_s } };
        // The second argument marks the files as another bundle's. That changes only the sentence
        // and turns retry into repair.
        QTest::newRow("not running, another bundle's") << HelperStatus::notRunning(startCommand, true)
                                                       << Alert { u"代理辅助程序没有运行"_s,
                                                              notRunningOtherSentence + u"\n\n"_s + startCommand,
                                                              { u"修复"_s, u"取消"_s } };
    }
    void alerts()
    {
        QFETCH(HelperStatus, state);
        QFETCH(Alert, expected);
        // alertFor is static and takes no presenter, so these rows need no Rig.
        QCOMPARE(HelperPrompt::alertFor(state, std::nullopt), expected);
    }

    // In the English layer the prompt's own sentences are translated; the detail, what failed
    // as it was said, is not (a detail that happens to be a known text included).
    void detailIsShownAsSaid()
    {
        // Marking prefixes everything sent through translate with "EN:". This lets the comparison
        // show which parts were translated and which were passed through.
        struct Marking final : Localization::Translator {
            bool isEnglish() const override { return true; }
            QString translate(const QString &text) override { return u"EN:"_s + text; }
            // No exact entry for the failure's words: they come back as they are.
            QString translateKey(const QString &key) override { return key; }
        };
        // The translator is installed only around the single alertFor call. It is reset to nullptr
        // before the comparison, so a failing QCOMPARE cannot leave it active for later tests.
        Localization::install(std::make_shared<Marking>());
        // The detail is chosen to equal the cancel button's own text. In the expected alert the
        // button gets "EN:" while the same words in the body do not.
        const Alert alert = HelperPrompt::alertFor(HelperStatus::failed(u"取消"_s), std::nullopt);
        Localization::install(nullptr);
        // The whole repair sentence is translated as one text, and the detail is appended raw
        // after the blank line.
        QCOMPARE(alert, (Alert { u"EN:代理辅助程序需要修复"_s, u"EN:"_s + repairSentence + u"\n\n取消"_s, { u"EN:修复"_s, u"EN:取消"_s } }));
    }

    // The test follows handle from an accepted error through the delayed alert to cancellation.
    void handleAsksAfterTheDelay()
    {
        Rig rig;
        rig.compatibility.isInstalled = true; // nothing blocks: a daemon problem is a repair
        // The error claims HelperIssue::missing, yet the alert is the repair one. The state comes
        // from readiness over the fakes, not from the issue the error carries.
        QVERIFY(rig.prompt.handle(ServiceError { u"helper: timed out"_s, HelperIssue::missing }, rig.retry()));
        QVERIFY(rig.presenter.alerts.isEmpty()); // the caller's own step comes first
        // QTRY_COMPARE keeps the event loop running while it polls, which lets the 20 ms timer
        // fire and present the alert.
        QTRY_COMPARE(rig.presenter.alerts.size(), 1);
        QCOMPARE(rig.presenter.alerts[0].title, u"代理辅助程序需要修复"_s);
        QCOMPARE(rig.presenter.alerts[0].text, repairSentence + u"\n\nhelper: timed out"_s);
        // presenting() stays true until the presenter is answered; that is the window in which
        // other prompts are dropped.
        QVERIFY(rig.prompt.presenting());

        // A second prompt while this one is open is dropped, its retry never runs.
        rig.prompt.ask(HelperStatus::notInstalled(), std::nullopt, [] { QFAIL("dropped prompt retried"); });
        QCOMPARE(rig.presenter.alerts.size(), 1);
        // Index 1 is the cancel button in every two-button alert above.
        rig.presenter.answer(1); // cancel
        QVERIFY(!rig.prompt.presenting());
        // Cancelling never runs the handed-in retry.
        QCOMPARE(rig.retries, 0);
    }

    // A message with no helper marker is refused regardless of its issue.
    void otherErrorsAreLeftAlone()
    {
        Rig rig;
        // The issue an error comes with is not trusted: only its message counts.
        QVERIFY(!rig.prompt.handle(ServiceError { u"core crashed"_s, HelperIssue::failing }, rig.retry()));
        // The wait is five times the prompt delay, long enough for any scheduled alert to have
        // appeared.
        QTest::qWait(100);
        QVERIFY(rig.presenter.alerts.isEmpty());
    }

    // The test runs the install path from the first button through to a single retry.
    void installThenRetryOnce()
    {
        Rig rig; // needed, not installed: the install prompt
        // This error carries no issue, but its message is recognised as a helper problem, so
        // handle accepts it.
        QVERIFY(rig.prompt.handle(ServiceError { u"helper: no daemon at /run/palvex/helper.sock"_s }, rig.retry()));
        QTRY_COMPARE(rig.presenter.alerts.size(), 1);
        QCOMPARE(rig.presenter.alerts[0].title, u"需要安装代理辅助程序"_s);
        // Index 0 is "安装" here, which runs the installer through the compatibility fake.
        rig.presenter.answer(0);
        QTRY_COMPARE(rig.retries, 1);
        QCOMPARE(rig.compatibility.installCalls, 1);
        // Readiness is checked against the daemon after the install and before the retry runs.
        QVERIFY(rig.client.checkReadyCalls >= 1);
        // The extra wait shows no second retry and no follow-up alert arrive later.
        QTest::qWait(50);
        QCOMPARE(rig.retries, 1);
        QCOMPARE(rig.presenter.alerts.size(), 1);
    }

    // The test covers a registration that ends in pending approval after the install button.
    void installEndingInApprovalAsksForIt()
    {
        Rig rig;
        // With the compatibility helper not needed, installing means registering the service
        // rather than running the installer.
        rig.compatibility.isNeeded = false; // registration path
        rig.service.currentStatus = DaemonService::notRegistered;
        // After registering, the service reports pending approval, which replaces the retry with a
        // second, approval alert.
        rig.service.statusAfterRegister = DaemonService::requiresApproval;
        rig.prompt.ask(HelperStatus::notInstalled(), std::nullopt, rig.retry());
        rig.presenter.answer(0);
        QTRY_COMPARE(rig.presenter.alerts.size(), 2);
        QCOMPARE(rig.presenter.alerts[1].title, u"请允许 Palvex 在后台运行"_s);
        rig.presenter.answer(0); // opens the settings, nothing more
        QCOMPARE(rig.service.openSettingsCalls, 2); // requireReady opened them once already
        // Pending approval ends the flow, so retry does not run.
        QCOMPARE(rig.retries, 0);
    }

    // The installer's error message becomes the body of a one-button alert, and the retry is
    // dropped.
    void failedInstallShowsWhy()
    {
        Rig rig;
        rig.compatibility.installResult = ServiceError { u"Cancelled"_s };
        rig.prompt.ask(HelperStatus::notInstalled(), std::nullopt, rig.retry());
        rig.presenter.answer(0);
        QTRY_COMPARE(rig.presenter.alerts.size(), 2);
        QCOMPARE(rig.presenter.alerts[1], (Alert { u"辅助程序未能安装"_s, u"Cancelled"_s, { u"好"_s } }));
        QCOMPARE(rig.retries, 0);
    }

    // For a failed state, the acting button reinstalls even though the helper is already
    // installed, then retries once.
    void repairReinstalls()
    {
        Rig rig;
        rig.compatibility.isInstalled = true;
        rig.prompt.ask(HelperStatus::failed(u"helper: timed out"_s), std::nullopt, rig.retry());
        rig.presenter.answer(0);
        QTRY_COMPARE(rig.retries, 1);
        QCOMPARE(rig.compatibility.installCalls, 1);
    }

    // A daemon that does not answer, installed where no systemd starts it and nothing listens, is
    // not running: its prompt gives the start command. "Retry" repeats the action (these files
    // are only to be started); another bundle's files are reinstalled first. Where systemd runs,
    // or something listens, the silent daemon is one to repair, as before.
    void silentDaemonNothingStarts_data()
    {
        // Each row gives an error, the fake's systemd and listening answers, the files that
        // differ, and then the expected alert plus counts of retries and installs after the first
        // button.
        QTest::addColumn<ServiceError>("error");
        QTest::addColumn<bool>("managed");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<QStringList>("differing");
        QTest::addColumn<Alert>("expected");
        QTest::addColumn<int>("retries");
        QTest::addColumn<int>("installs");
        const ServiceError noDaemon { u"helper: no daemon at /run/palvex/helper.sock"_s, HelperIssue::missing };
        // The error is built the way readiness reports a stopped helper: its text, a newline, the
        // command, and the notRunning issue.
        const ServiceError notRunning { ReadinessTexts::notRunning + u'\n' + startCommand, HelperIssue::notRunning };
        const Alert start { u"代理辅助程序没有运行"_s, notRunningSentence + u"\n\n"_s + startCommand, { u"重试"_s, u"取消"_s } };
        const Alert reinstall { u"代理辅助程序没有运行"_s, notRunningOtherSentence + u"\n\n"_s + startCommand,
            { u"修复"_s, u"取消"_s } };
        // With no systemd and nothing listening, even a plain missing-daemon error becomes the
        // start prompt. Retry then reruns the action without installing.
        QTest::newRow("the core's start finds no daemon") << noDaemon << false << false << QStringList() << start << 1 << 0;
        QTest::newRow("the readiness says so") << notRunning << false << false << QStringList() << start << 1 << 0;
        // A differing daemon file switches to the reinstall alert, so the first button installs
        // once before the single retry.
        QTest::newRow("another bundle's files") << notRunning << false << false << QStringList { u"daemon"_s } << reinstall
                                                << 1 << 1;
        // When systemd manages the daemon, the silent daemon is a repair. The core's message is
        // the detail, and repair installs and then retries.
        QTest::newRow("systemd starts it: a repair") << noDaemon << true << false << QStringList()
                                                     << Alert { u"代理辅助程序需要修复"_s, repairSentence + u"\n\n"_s + noDaemon.message,
                                                            { u"修复"_s, u"取消"_s } }
                                                     << 1 << 1;
    }
    void silentDaemonNothingStarts()
    {
        QFETCH(ServiceError, error);
        QFETCH(bool, managed);
        QFETCH(bool, listening);
        QFETCH(QStringList, differing);
        QFETCH(Alert, expected);
        QFETCH(int, retries);
        QFETCH(int, installs);
        Rig rig;
        rig.compatibility.isInstalled = true;
        rig.compatibility.isManaged = managed;
        rig.compatibility.isListening = listening;
        rig.compatibility.differing = differing;
        // handStart supplies the command that readiness puts into the not-running state and so
        // into the alert text.
        rig.compatibility.handStart = startCommand;
        QVERIFY(rig.prompt.handle(error, rig.retry()));
        QTRY_COMPARE(rig.presenter.alerts.size(), 1);
        QCOMPARE(rig.presenter.alerts[0], expected);
        // Index 0 is retry for the start alert and repair for the others, which the retries and
        // installs columns tell apart.
        rig.presenter.answer(0);
        QTRY_COMPARE(rig.retries, retries);
        QCOMPARE(rig.compatibility.installCalls, installs);
    }

    // With no presenter attached, the prompt announces the problem through a signal instead of
    // showing an alert.
    void withoutPresenterTheRequestIsAnnounced()
    {
        HelperPrompt prompt;
        // No readiness is attached either, so the state comes from the error alone.
        prompt.setDurations({ 1ms });
        QSignalSpy requested(&prompt, &HelperPrompt::repairRequested);
        int retries = 0;
        // handle still accepts the error and keeps the retry for later.
        QVERIFY(prompt.handle(ServiceError { u"helper: timed out"_s }, [&] { ++retries; }));
        QVERIFY(requested.wait(5000));
        // The signal carries the issue first and the message second. An error with no issue is
        // reported here as failing.
        QCOMPARE(requested.at(0).at(0).value<HelperIssue>(), HelperIssue::failing);
        QCOMPARE(requested.at(0).at(1).toString(), u"helper: timed out"_s);
        // The kept retry is consumed by its first use, so the second retryAfterRepair runs
        // nothing.
        prompt.retryAfterRepair();
        prompt.retryAfterRepair();
        QCOMPARE(retries, 1);
    }
};

// The macro supplies the test's entry point, and the moc include below is needed because the
// Q_OBJECT class is defined in this .cpp.
PALVEX_TEST_GUILESS_MAIN(HelperPromptTest)
#include "tst_helperprompt.moc"
