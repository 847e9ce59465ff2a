// Subscriptions against the reference core with a file:// source: adding writes the entry and the
// core takes it, a refresh after the source gained a node notifies once (through the control API
// and through the command line), and a rename while running carries the selection, the statuses
// and the traffic to the new name; refusals of the core keep or restore what must not change.
#include "api/FriendlyError.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "engine/Routing.h"
#include "engine/SettingsKeys.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "ScriptedHttpServer.h"
#include "TestSupport.h"

#include "Platform/ToolRunner.h"
#include "config/ConfigText.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using TestSupport::ScopedEnv;

namespace {

constexpr int coreTimeout = 20000;

QString selectedIn(const QList<PolicyGroup> &groups, const QString &name)
{
    for (const PolicyGroup &group : groups)
        if (group.group == name)
            return group.selected;
    return {};
}

} // namespace

class SubscriptionsE2ETest : public QObject, CoreFixture {
    Q_OBJECT

    QString source;
    QByteArray general;

    std::unique_ptr<Core> makeCore()
    {
        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
        services.tools = std::make_shared<ProcessToolRunner>();
        return std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, services);
    }

    static bool startAndLoad(Core &core)
    {
        core.run().start(false);
        return QTest::qWaitFor([&] { return core.state() == Core::State::running() && core.routing().policiesLoaded(); }, coreTimeout);
    }

    QString sourceURL() const { return QUrl::fromLocalFile(source).toString(QUrl::FullyEncoded); }

    SubscriptionSource sourceNamed(const QString &name) const
    {
        const QString text = QString::fromUtf8(TestSupport::readFile(profile));
        for (const SubscriptionSource &s : SubscriptionSource::all(text, {}))
            if (s.name == name)
                return s;
        return {};
    }

    void writeSubscribed(const QByteArray &name)
    {
        TestSupport::writeFile(profile, general + "\n[Subscription]\n" + name + " = policy-path=\"" + sourceURL().toUtf8()
                + "\", update-interval=86400\n\n[Proxy Group]\nPick = select, DIRECT, use=" + name + "\n\n[Rule]\nFINAL,Pick\n");
    }

    // Adds "Sub", refreshes once to take in the first sighting, then lets the source gain a node.
    void addAndNotify(Core &core)
    {
        QCOMPARE(QCoro::waitFor(core.config().addSubscription(u"Sub"_s, sourceURL(), {}, {}, 24)), std::nullopt);
        QCOMPARE(ConfigText::lines(u"Subscription", QString::fromUtf8(TestSupport::readFile(profile))),
            QStringList { u"Sub = policy-path=\""_s + sourceURL() + u"\", update-interval=86400"_s });
        const QByteArray saved = TestSupport::readFile(profile);
        QCOMPARE(QCoro::waitFor(core.config().updateSubscriptions()), std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(!core.config().loadingCatalog(), coreTimeout);
        QVERIFY(core.config().subscriptionNotices().isEmpty());
        QVERIFY(fakes->notifier->posted.isEmpty());

        TestSupport::writeFile(source, "HK 01 = http, 127.0.0.1, 3128\nHK 02 = http, 127.0.0.1, 3129\n");
        QCOMPARE(QCoro::waitFor(core.config().updateSubscriptions()), std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(!core.config().loadingCatalog(), coreTimeout);
        QCOMPARE(core.config().subscriptionNotices().size(), 1);
        QCOMPARE(core.config().subscriptionNotices().first().change.added, QStringList { u"HK 02"_s });
        QCOMPARE(fakes->notifier->posted, (QList<std::pair<QString, QString>> { { u"订阅「Sub」已更新"_s, u"新增 1 个节点"_s } }));

        QCOMPARE(QCoro::waitFor(core.config().updateSubscriptions()), std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(!core.config().loadingCatalog(), coreTimeout);
        QCOMPARE(core.config().subscriptionNotices().size(), 1);
        QCOMPARE(fakes->notifier->posted.size(), 1);
        QCOMPARE(TestSupport::readFile(profile), saved);
    }

private Q_SLOTS:
    void init()
    {
        setUp(CoreProgram::referenceWithHooks);
        source = home->path() + u"/sub.list"_s;
        TestSupport::writeFile(source, "HK 01 = http, 127.0.0.1, 3128\n");
        general = "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort())
            + "\nhttp-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort()) + "\nloglevel = info\n";
        TestSupport::writeFile(profile, general + "\n[Proxy Group]\nProxy = select, DIRECT\n\n[Rule]\nFINAL,Proxy\n");
    }

    void cleanup() { tearDown(); }

    void addAndRefreshWhileRunning()
    {
        const auto core = makeCore();
        QVERIFY(startAndLoad(*core));
        addAndNotify(*core);
        core->run().stopForQuit();
    }

    // The same with no core running: `catalog --refresh`, and the catalog's statuses.
    void addAndRefreshWhileStopped()
    {
        const auto core = makeCore();
        addAndNotify(*core);
    }

    // A source whose download fails: the message leads with the add's own sentence and the cause,
    // never with the line the add itself wrote, and the profile stays as it was. Time-outs are
    // shortened through the core's test hook.
    void addWithFailingDownload_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QString>("cause");
        // The core's download limits: each download; all of them together.
        QTest::addColumn<QByteArray>("limits");
        QTest::newRow("server error") << QByteArray("500") << u"HTTP 500"_s << QByteArray("1500;4000");
        QTest::newRow("garbage") << QByteArray("garbage") << u"no nodes"_s << QByteArray("1500;4000");
        // Time enough for the size limit to come first on a loaded machine.
        QTest::newRow("50 MB") << QByteArray("huge") << u"download too large"_s << QByteArray("60000;60000");
        QTest::newRow("drip") << QByteArray("drip") << u"download timed out"_s << QByteArray("1500;4000");
    }

    void addWithFailingDownload()
    {
        QFETCH(QByteArray, kind);
        QFETCH(QString, cause);
        QFETCH(QByteArray, limits);
        const ScopedEnv shortened("PALVEX_TEST_DOWNLOAD_TIMEOUT_MS", limits);
        ScriptedHttpServer server;
        server.setHandler([kind](const RecordedRequest &) {
            ScriptedReply reply;
            reply.headers = { { "Content-Type", "text/plain" } };
            if (kind == "500") {
                reply.status = 500;
                reply.reason = "Internal Server Error";
                reply.body = "oops";
            } else if (kind == "garbage") {
                reply.body = QByteArray("\x89PNG\r\n\x1a\n not a list at all \x00\x01\x02", 32);
            } else if (kind == "huge") {
                reply.body = QByteArray(50 * 1024 * 1024, 'A');
            } else {
                for (int i = 0; i < 40; ++i)
                    reply.chunks.append({ 250, "A = http, 127.0.0.1, 1\n" });
                reply.keepOpen = true;
            }
            return reply;
        });
        const QByteArray before = TestSupport::readFile(profile);
        const auto core = makeCore();
        const QString url = u"http://127.0.0.1:"_s + QString::number(server.port()) + u"/list"_s;
        const std::optional<QString> message = QCoro::waitFor(core->config().addSubscription(u"Feed"_s, url, {}, {}, 24));
        QVERIFY(message);
        const QString headline = u"订阅没有添加，配置没有改动，请确认地址可以访问，且内容是节点列表"_s;
        QVERIFY2(message->startsWith(headline + u'\n'), qPrintable(*message));
        QVERIFY2(message->contains(cause), qPrintable(*message));
        QVERIFY2(!message->contains(u"line "_s), qPrintable(*message));
        const FriendlyError explained = FriendlyError::explain(*message);
        QCOMPARE(explained.headline, headline);
        QVERIFY2(explained.hint && explained.hint->contains(cause), qPrintable(explained.hint.value_or(QString())));
        QCOMPARE(TestSupport::readFile(profile), before);
    }

    // Every source gone: "全部更新" reports the fetches that failed, in the same words whether the
    // running core or the command line fetched them.
    void refreshWithEverySourceFailing()
    {
        writeSubscribed("Sub");
        QVERIFY(QFile::remove(source));
        const auto core = makeCore();
        QVERIFY(startAndLoad(*core));
        const std::optional<QString> running = QCoro::waitFor(core->config().updateSubscriptions());
        QVERIFY(running.has_value());
        QVERIFY2(running->startsWith(u"subscription \"Sub\": "_s) && !running->contains(u'\n'), qPrintable(*running));
        QVERIFY(!core->config().updatingSubscriptions());
        core->run().stopForQuit();
        // The test's quit waits are a hundredth of the real ones: on a loaded machine the core's
        // end may be seen only after they ran out.
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::stopped(), coreTimeout);

        const std::optional<QString> stopped = QCoro::waitFor(core->config().updateSubscriptions());
        QCOMPARE(stopped, running);
    }

    // No core running, one source hanging: the command line's refresh reports that source, and
    // the node the other source gained still reaches the catalogue.
    void refreshWhileStoppedWithOneSourceHanging()
    {
        const ScopedEnv limits("PALVEX_TEST_DOWNLOAD_TIMEOUT_MS", "1500;4000");
        bool hang = false;
        ScriptedHttpServer server;
        server.setHandler([&hang](const RecordedRequest &) {
            ScriptedReply reply;
            reply.headers = { { "Content-Type", "text/plain" } };
            if (hang) {
                reply.chunks.append({ 0, "SL 01 = http, 127.0.0.1, 3140\n" });
                reply.keepOpen = true;
            } else {
                reply.body = "SL 01 = http, 127.0.0.1, 3140\n";
            }
            return reply;
        });
        TestSupport::writeFile(profile, general + "\n[Subscription]\nSub = policy-path=\"" + sourceURL().toUtf8()
                + "\", update-interval=86400\nSlow = policy-path=\"http://127.0.0.1:" + QByteArray::number(server.port())
                + "/slow\", update-interval=86400\n\n[Proxy Group]\nPick = select, DIRECT, use=Sub|Slow\n\n[Rule]\nFINAL,Pick\n");
        const auto core = makeCore();
        QCOMPARE(QCoro::waitFor(core->config().updateSubscriptions()), std::nullopt);
        const auto named = [&](const QString &name) {
            for (const SubscriptionNode &node : core->config().catalogNodes())
                if (node.name == name)
                    return true;
            return false;
        };
        QVERIFY(named(u"SL 01"_s));
        QVERIFY(!named(u"HK 02"_s));

        hang = true;
        TestSupport::writeFile(source, "HK 01 = http, 127.0.0.1, 3128\nHK 02 = http, 127.0.0.1, 3129\n");
        const std::optional<QString> message = QCoro::waitFor(core->config().updateSubscriptions());
        QVERIFY(message);
        QVERIFY2(message->startsWith(u"subscription \"Slow\": "_s), qPrintable(*message));
        QTRY_VERIFY_WITH_TIMEOUT(named(u"HK 02"_s), coreTimeout);
        QVERIFY(!core->config().updatingSubscriptions());
    }

    // An address edit or an add beside a source that never answers downloads the edited or new
    // source alone: it returns within that source's own download time, and the other source was
    // never asked.
    void newAddressBesideASourceThatNeverAnswers_data()
    {
        QTest::addColumn<bool>("add");
        QTest::newRow("address edit") << false;
        QTest::newRow("add") << true;
    }

    void newAddressBesideASourceThatNeverAnswers()
    {
        QFETCH(bool, add);
        const ScopedEnv limits("PALVEX_TEST_DOWNLOAD_TIMEOUT_MS", "8000;20000");
        ScriptedHttpServer server;
        server.setHandler([](const RecordedRequest &) {
            ScriptedReply reply;
            reply.headers = { { "Content-Type", "text/plain" } };
            reply.chunks.append({ 0, "SL 01 = http, 127.0.0.1, 3140\n" });
            reply.keepOpen = true;
            return reply;
        });
        // "Slow" has no copy yet: every check that downloads would wait on it.
        TestSupport::writeFile(profile, general + "\n[Subscription]\nSub = policy-path=\"" + sourceURL().toUtf8()
                + "\", update-interval=86400\nSlow = policy-path=\"http://127.0.0.1:" + QByteArray::number(server.port())
                + "/slow\", update-interval=86400\n\n[Proxy Group]\nPick = select, DIRECT, use=Sub|Slow\n\n[Rule]\nFINAL,Pick\n");
        const QString moved = home->path() + u"/moved.list"_s;
        TestSupport::writeFile(moved, "JP 01 = http, 127.0.0.1, 3130\n");
        const QString movedURL = QUrl::fromLocalFile(moved).toString(QUrl::FullyEncoded);
        const auto core = makeCore();
        QElapsedTimer clock;
        clock.start();
        const QString name = add ? u"New"_s : u"Sub"_s;
        QCOMPARE(QCoro::waitFor(add ? core->config().addSubscription(name, movedURL, {}, {}, 24)
                                    : core->config().editSubscription(sourceNamed(name), movedURL, {}, {}, 24, {}, profile)),
            std::nullopt);
        QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(server.requests.isEmpty());
        QCOMPARE(sourceNamed(name).url, movedURL);
    }

    // An edit whose filter leaves the source without a node names the groups that now reject
    // every connection (those it alone feeds, and a group of only those), whether the running
    // core or the command line counts the nodes; a filter that keeps a node says nothing.
    void filterMatchingNothingNamesTheGroups_data()
    {
        QTest::addColumn<bool>("running");
        QTest::newRow("stopped") << false;
        QTest::newRow("running") << true;
    }

    void filterMatchingNothingNamesTheGroups()
    {
        QFETCH(bool, running);
        TestSupport::writeFile(profile, general + "\n[Subscription]\nSub = policy-path=\"" + sourceURL().toUtf8()
                + "\", update-interval=86400\n\n[Proxy Group]\nOnly = select, use=Sub\nPick = select, DIRECT, use=Sub\n"
                  "Nested = select, Only\n\n[Rule]\nFINAL,Pick\n");
        const auto core = makeCore();
        if (running)
            QVERIFY(startAndLoad(*core));
        else
            QCOMPARE(QCoro::waitFor(core->config().updateSubscriptions()), std::nullopt);
        QSignalSpy told(&core->config(), &ConfigOperations::subscriptionLeftWithoutNodes);
        QCOMPARE(QCoro::waitFor(core->config().editSubscription(sourceNamed(u"Sub"_s), sourceURL(), u"^HK"_s, {}, 24, {}, profile)),
                 std::nullopt);
        QCOMPARE(told.size(), 0);
        QCOMPARE(QCoro::waitFor(core->config().editSubscription(sourceNamed(u"Sub"_s), sourceURL(), u"^JP"_s, {}, 24, {}, profile)),
                 std::nullopt);
        QCOMPARE(told.size(), 1);
        QCOMPARE(told.first().value(0).toString(), u"Sub"_s);
        QCOMPARE(told.first().value(1).toStringList(), (QStringList { u"Only"_s, u"Nested"_s }));
        if (running)
            core->run().stopForQuit();
    }

    // A rename while running: the group that had chosen a node of the subscription chooses it under
    // the new reference; statuses and counted traffic follow the new name.
    void renameWhileRunning()
    {
        writeSubscribed("Old");
        const auto core = makeCore();
        QVERIFY(startAndLoad(*core));
        CoreStateInjector(*core).routing().selectOption(u"Pick"_s, u"@Old/HK%2001"_s);
        QTRY_COMPARE_WITH_TIMEOUT(selectedIn(core->routing().groups(), u"Pick"_s), u"@Old/HK%2001"_s, coreTimeout);
        SubscriptionTrafficLedger ledger;
        ledger.days[u"2026-12-12"_s].insert(u"Old"_s, 42);
        CoreStateInjector(*core).setSubscriptionTraffic(ledger);

        QCOMPARE(QCoro::waitFor(core->config().editSubscription(sourceNamed(u"Old"_s), sourceURL(), {}, {}, 24, u"New"_s, profile)),
            std::nullopt);
        // Carried over as soon as the reloaded core offers the node under its new name.
        QTRY_COMPARE_WITH_TIMEOUT(selectedIn(core->routing().groups(), u"Pick"_s), u"@New/HK%2001"_s, coreTimeout);
        QCOMPARE(core->config().subscriptions().size(), 1);
        QCOMPARE(core->config().subscriptions().first().group, u"New"_s);
        QCOMPARE(core->config().subscriptionTraffic().days.value(u"2026-12-12"_s).value(u"New"_s), quint64(42));
        QVERIFY(!core->config().subscriptionTraffic().days.value(u"2026-12-12"_s).contains(u"Old"_s));
        core->run().stopForQuit();
    }

    // A rename while another source hangs: the core loads the renamed source only once the slow
    // download has given up, long after the edit returned; the group's choice follows it then.
    void renameWhileAnotherSourceHangs()
    {
        // Longer than the edit's own wait for the renamed nodes.
        const ScopedEnv limits("PALVEX_TEST_DOWNLOAD_TIMEOUT_MS", "8000;20000");
        bool hang = false;
        ScriptedHttpServer server;
        server.setHandler([&hang](const RecordedRequest &) {
            ScriptedReply reply;
            reply.headers = { { "Content-Type", "text/plain" } };
            if (hang) {
                reply.chunks.append({ 0, "SL 01 = http, 127.0.0.1, 3140\n" });
                reply.keepOpen = true;
            } else {
                reply.body = "SL 01 = http, 127.0.0.1, 3140\n";
            }
            return reply;
        });
        // "Slow" is due for a download at every load of the profile.
        TestSupport::writeFile(profile, general + "\n[Subscription]\nOld = policy-path=\"" + sourceURL().toUtf8()
                + "\", update-interval=86400\nSlow = policy-path=\"http://127.0.0.1:" + QByteArray::number(server.port())
                + "/slow\", update-interval=0\n\n[Proxy Group]\nPick = select, DIRECT, use=Old|Slow\nOther = select, DIRECT, "
                  "use=Old\n\n[Rule]\nFINAL,Pick\n");
        const auto core = makeCore();
        QVERIFY(startAndLoad(*core));
        QTRY_VERIFY_WITH_TIMEOUT(!selectedIn(core->routing().groups(), u"Pick"_s).isEmpty(), coreTimeout);
        CoreStateInjector(*core).routing().selectOption(u"Pick"_s, u"@Old/HK%2001"_s);
        QTRY_COMPARE_WITH_TIMEOUT(selectedIn(core->routing().groups(), u"Pick"_s), u"@Old/HK%2001"_s, coreTimeout);
        CoreStateInjector(*core).routing().selectOption(u"Other"_s, u"@Old/HK%2001"_s);
        QTRY_COMPARE_WITH_TIMEOUT(selectedIn(core->routing().groups(), u"Other"_s), u"@Old/HK%2001"_s, coreTimeout);

        hang = true;
        QCOMPARE(QCoro::waitFor(core->config().editSubscription(sourceNamed(u"Old"_s), sourceURL(), {}, {}, 24, u"New"_s, profile)),
            std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(selectedIn(core->routing().groups(), u"Pick"_s), u"@New/HK%2001"_s, 2 * coreTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(selectedIn(core->routing().groups(), u"Other"_s), u"@New/HK%2001"_s, coreTimeout);
        QCOMPARE(core->lastActionError(), std::nullopt);
        core->run().stopForQuit();
    }

    // A choice whose node the renamed source no longer has is reported, not dropped in silence;
    // the other groups still get theirs.
    void renameReportsAChoiceItCannotCarry()
    {
        writeSubscribed("Old");
        TestSupport::writeFile(source, "HK 01 = http, 127.0.0.1, 3128\nHK 02 = http, 127.0.0.1, 3129\n");
        const auto core = makeCore();
        QVERIFY(startAndLoad(*core));
        CoreStateInjector(*core).routing().selectOption(u"Pick"_s, u"@Old/HK%2002"_s);
        QTRY_COMPARE_WITH_TIMEOUT(selectedIn(core->routing().groups(), u"Pick"_s), u"@Old/HK%2002"_s, coreTimeout);
        // The list changes on the server before the rename fetches it again.
        TestSupport::writeFile(source, "HK 01 = http, 127.0.0.1, 3128\n");
        QCOMPARE(QCoro::waitFor(core->config().editSubscription(sourceNamed(u"Old"_s), sourceURL(), {}, {}, 24, u"New"_s, profile)),
            std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(core->lastActionError(),
            std::optional(u"订阅已改名，但这些策略组的选择没能恢复：Pick"_s), coreTimeout);
        core->run().stopForQuit();
    }

    // The core refuses the selection: saved, but the message says what was not restored.
    void refusedSelection()
    {
        const ScopedEnv refuse("PALVEX_TEST_HTTP_STATUS", "select=400");
        writeSubscribed("Old");
        TestSupport::writeFile(profile + u".selections.json"_s, "{\"Pick\":\"@Old/HK%2001\"}");
        const auto core = makeCore();
        QVERIFY(startAndLoad(*core));
        QCOMPARE(selectedIn(core->routing().groups(), u"Pick"_s), u"@Old/HK%2001"_s);
        const std::optional<QString> message
            = QCoro::waitFor(core->config().editSubscription(sourceNamed(u"Old"_s), sourceURL(), {}, {}, 24, u"New"_s, profile));
        // The renamed node is offered by the time the edit ends, or only once the core has loaded
        // the source again (a loaded machine): the refused choice is the edit's answer, or the
        // carry-over's error when the node arrives.
        if (message)
            QVERIFY2(message->startsWith(u"订阅已保存，但部分选择未能恢复\n"_s), qPrintable(*message));
        else
            QTRY_VERIFY_WITH_TIMEOUT(core->lastActionError().value_or(QString()).startsWith(ConfigOperations::selectionsNotCarriedPrefix), 30000);
        QVERIFY(TestSupport::readFile(profile).contains("New = policy-path="));
        core->run().stopForQuit();
    }

    // A new name with a new interval goes through the validated save; the core refuses the reload,
    // so the new text stays on disk: the counted traffic follows the name on disk all the same.
    void savedButNotAppliedStillMovesTheTraffic()
    {
        const ScopedEnv refuse("PALVEX_TEST_HTTP_STATUS", "reload=400");
        writeSubscribed("Old");
        const auto core = makeCore();
        QVERIFY(startAndLoad(*core));
        SubscriptionTrafficLedger ledger;
        ledger.days[u"2026-12-12"_s].insert(u"Old"_s, 42);
        CoreStateInjector(*core).setSubscriptionTraffic(ledger);
        const std::optional<QString> message
            = QCoro::waitFor(core->config().editSubscription(sourceNamed(u"Old"_s), sourceURL(), {}, {}, 2, u"New"_s, profile));
        QVERIFY(message.has_value());
        QVERIFY2(message->startsWith(u"配置已保存，但应用失败，请重试载入配置\n"_s), qPrintable(*message));
        QVERIFY(TestSupport::readFile(profile).contains("New = policy-path="));
        QCOMPARE(core->config().subscriptionTraffic().days.value(u"2026-12-12"_s).value(u"New"_s), quint64(42));
        core->run().stopForQuit();
    }

    // The name-only road with the reload refused: the old text is back, under "订阅没有保存".
    void nameOnlyRoadRestoresTheText()
    {
        const ScopedEnv refuse("PALVEX_TEST_HTTP_STATUS", "reload=400");
        writeSubscribed("Old");
        const QByteArray before = TestSupport::readFile(profile);
        const auto core = makeCore();
        QVERIFY(startAndLoad(*core));
        const std::optional<QString> message
            = QCoro::waitFor(core->config().editSubscription(sourceNamed(u"Old"_s), sourceURL(), {}, {}, 24, u"New"_s, profile));
        QVERIFY(message.has_value());
        QVERIFY2(message->startsWith(u"订阅没有保存\n"_s), qPrintable(*message));
        QCOMPARE(TestSupport::readFile(profile), before);
        core->run().stopForQuit();
    }
};

PALVEX_TEST_GUILESS_MAIN(SubscriptionsE2ETest)
#include "tst_subscriptionse2e.moc"
