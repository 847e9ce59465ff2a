// Subscription change notices and the refresh on a Core that runs no core: the seen-change record,
// the notices and notifications, the command-line refresh and the catalog of a profile text.
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "engine/SettingsKeys.h"
#include "engine/SubscriptionChangeRecord.h"
#include "api/WireDecoding.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using TestSupport::ScopedEnv;

namespace {

SubscriptionStatus status(const QString &name, std::optional<quint64> at, const QString &url = u"https://s.test/a"_s,
    QStringList added = { u"n1"_s })
{
    SubscriptionStatus s;
    s.group = name;
    s.url = url;
    if (at)
        s.change = SubscriptionStatus::Change { *at, std::move(added), {} };
    return s;
}

class CorelessCore : public Core {
public:
    using Core::Core;
    std::optional<QString> coreBinary() const override { return std::nullopt; }
};

QCoro::Task<std::optional<QString>> catalogFailure(Core &core, QString text)
{
    try {
        co_await core.config().subscriptionCatalog(std::move(text));
    } catch (const APIError &error) {
        co_return error.message;
    } catch (const DecodingError &) {
        co_return u"decoding"_s;
    }
    co_return std::nullopt;
}

} // namespace

class SubscriptionNoticesTest : public QObject, CoreFixture {
    Q_OBJECT

    QStringList leftovers() const
    {
        return QDir(QFileInfo(profile).path()).entryList({ u".palvex-nodes-*"_s }, QDir::Hidden | QDir::Files);
    }

private Q_SLOTS:
    void init()
    {
        setUp(CoreProgram::placeholder, "[General]\n");
    }

    void cleanup() { tearDown(); }

    void summary_data()
    {
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<QString>("summary");
        QTest::newRow("one added") << QStringList { u"a"_s } << QStringList {} << u"新增 1 个节点"_s;
        QTest::newRow("removed only") << QStringList {} << QStringList { u"a"_s, u"b"_s } << u"移除 2 个节点"_s;
        QTest::newRow("both") << QStringList { u"a"_s, u"b"_s, u"c"_s } << QStringList { u"d"_s } << u"新增 3 个节点，移除 1 个节点"_s;
        QTest::newRow("neither") << QStringList {} << QStringList {} << QString();
    }

    void summary()
    {
        QFETCH(QStringList, added);
        QFETCH(QStringList, removed);
        QFETCH(QString, summary);
        const SubscriptionNotice notice { u"Sub"_s, { 1765500000, added, removed } };
        QCOMPARE(notice.summary(), summary);
        QCOMPARE(notice.id(), u"Sub|1765500000"_s);
    }

    // One update's two readings share an id but are different notices.
    void identity()
    {
        const SubscriptionNotice a { u"Sub"_s, { 7, { u"x"_s }, { u"y"_s } } };
        const SubscriptionNotice b { u"Sub"_s, { 7, { u"x"_s }, { u"z"_s } } };
        QCOMPARE(a.id(), b.id());
        QVERIFY(!(a == b));
        // Hashing agrees with equality: a copy hashes alike, and a set keeps the two apart.
        const SubscriptionNotice copy = a;
        QCOMPARE(qHash(copy, 7), qHash(a, 7));
        QCOMPARE(QSet<SubscriptionNotice>({ a, b, copy }).size(), 2);
        QVERIFY(qHash(a) != qHash(b));
    }

    // First sighting silent; a larger time once (notice and notification); the same time none; a
    // smaller time lowers the record silently, and the former time then notifies again.
    void seenChanges()
    {
        const auto core = makeCore();
        core->config().receiveSubscriptions({ status(u"Sub"_s, 100) });
        QVERIFY(core->config().subscriptionNotices().isEmpty());
        QCOMPARE(core->config().subscriptions().size(), 1);

        core->config().receiveSubscriptions({ status(u"Sub"_s, 200) });
        QCOMPARE(core->config().subscriptionNotices().size(), 1);
        QCOMPARE(core->config().subscriptionNotices().first().change.at, quint64(200));
        QCOMPARE(fakes->notifier->posted.size(), 1);
        QCOMPARE(fakes->notifier->posted.first(), (std::pair { u"订阅「Sub」已更新"_s, u"新增 1 个节点"_s }));

        core->config().receiveSubscriptions({ status(u"Sub"_s, 200) });
        QCOMPARE(core->config().subscriptionNotices().size(), 1);
        core->config().receiveSubscriptions({ status(u"Sub"_s, 150) });
        QCOMPARE(core->config().subscriptionNotices().size(), 1);
        core->config().receiveSubscriptions({ status(u"Sub"_s, 200) });
        QCOMPARE(core->config().subscriptionNotices().size(), 2);
        QCOMPARE(fakes->notifier->posted.size(), 2);

        // Another address is another subscription: first seen again.
        core->config().receiveSubscriptions({ status(u"Sub"_s, 900, u"https://s.test/b"_s) });
        QCOMPARE(core->config().subscriptionNotices().size(), 2);
        // Without a change nothing is recorded or shown.
        core->config().receiveSubscriptions({ status(u"Sub"_s, std::nullopt) });
        QCOMPARE(fakes->notifier->posted.size(), 2);

        // The record holds exact 64-bit times, keyed by name and address.
        const std::optional<QByteArray> stored = SettingsKeys::seenSubscriptionChanges.read(*defaults);
        QCOMPARE(stored, std::optional(QByteArray("{\"Sub|https://s.test/a\":200,\"Sub|https://s.test/b\":900}")));
    }

    // Seven new notices at once keep the first six, in status order, and none of the older ones.
    void sevenAtOnce()
    {
        const auto core = makeCore();
        QList<SubscriptionStatus> first;
        QList<SubscriptionStatus> second;
        for (int i = 0; i < 7; ++i) {
            first.append(status(u"S"_s + QString::number(i), 1));
            second.append(status(u"S"_s + QString::number(i), 2));
        }
        core->config().receiveSubscriptions({ status(u"Old"_s, 1) });
        core->config().receiveSubscriptions({ status(u"Old"_s, 2) });
        QCOMPARE(core->config().subscriptionNotices().size(), 1);
        core->config().receiveSubscriptions(first);
        core->config().receiveSubscriptions(second);
        QCOMPARE(core->config().subscriptionNotices().size(), 6);
        for (int i = 0; i < 6; ++i)
            QCOMPARE(core->config().subscriptionNotices().at(i).source, u"S"_s + QString::number(i));
        QCOMPARE(fakes->notifier->posted.size(), 8);
    }

    void dismiss()
    {
        const auto core = makeCore();
        core->config().receiveSubscriptions({ status(u"A"_s, 1), status(u"B"_s, 1) });
        core->config().receiveSubscriptions({ status(u"A"_s, 2), status(u"B"_s, 2) });
        const QList<SubscriptionNotice> shown = core->config().subscriptionNotices();
        QCOMPARE(shown.size(), 2);
        core->config().dismissSubscriptionNotice(SubscriptionNotice { u"A"_s, { 3, {}, {} } });
        QCOMPARE(core->config().subscriptionNotices(), shown);
        core->config().dismissSubscriptionNotice(shown.first());
        QCOMPARE(core->config().subscriptionNotices(), QList { shown.last() });
    }

    // Anything but an object of non-negative integers is an empty record.
    void recordDecoding_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("empty");
        QTest::newRow("object") << QByteArray("{\"a|u\":5}") << false;
        QTest::newRow("largest u64") << QByteArray("{\"a|u\":18446744073709551615}") << false;
        QTest::newRow("negative") << QByteArray("{\"a|u\":-1}") << true;
        QTest::newRow("fraction") << QByteArray("{\"a|u\":1.5}") << true;
        QTest::newRow("string value") << QByteArray("{\"a|u\":\"5\"}") << true;
        QTest::newRow("array") << QByteArray("[5]") << true;
        QTest::newRow("not JSON") << QByteArray("{") << true;
    }

    void recordDecoding()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, empty);
        const SubscriptionChangeRecord record = SubscriptionChangeRecord::fromJson(stored);
        QCOMPARE(record.seen.isEmpty(), empty);
        if (!empty)
            QCOMPARE(record.toJson(), stored);
    }

    // Stopped: `catalog <profile> --refresh` through the tool runner, then a forced catalog load; a
    // failure's text trimmed, the catalog load following it; a second refresh while one runs
    // returns at once.
    void commandLineRefresh()
    {
        const auto core = makeCore();
        CoreStateInjector(*core).setState(Core::State::starting());
        fakes->tools->handler = [](const FakeToolRunner::Call &call) {
            if (call.arguments.contains(u"--refresh"_s))
                return ToolResult { 0, u"ignored"_s };
            return ToolResult { 0, u"{\"nodes\":[],\"groups\":[]}"_s, u"{\"nodes\":[],\"groups\":[]}"_s };
        };
        QCOMPARE(QCoro::waitFor(core->config().updateSubscriptions()), std::nullopt);
        QCOMPARE(fakes->tools->calls.size(), 2);
        QCOMPARE(fakes->tools->calls.at(0).arguments, (QStringList { u"catalog"_s, profile, u"--refresh"_s }));
        QCOMPARE(fakes->tools->calls.at(1).arguments, (QStringList { u"catalog"_s, profile }));
        QVERIFY(!core->config().updatingSubscriptions());

        fakes->tools->handler = [](const FakeToolRunner::Call &) { return ToolResult { 1, u"  Sub: fetch failed\n"_s }; };
        QCOMPARE(QCoro::waitFor(core->config().updateSubscriptions()), std::optional(u"Sub: fetch failed"_s));
        // The lists the tool did fetch are taken in all the same, after the answer.
        QTRY_COMPARE(fakes->tools->calls.size(), 4);
        QCOMPARE(fakes->tools->calls.at(3).arguments, (QStringList { u"catalog"_s, profile }));

        CoreStateInjector(*core).setUpdatingSubscriptions(true);
        QCOMPARE(QCoro::waitFor(core->config().updateSubscriptions()), std::nullopt);
        QCOMPARE(fakes->tools->calls.size(), 4);

        defaults->setString(SettingsKeys::configPath.name, profile);
        CorelessCore coreless(*defaults, std::nullopt, std::nullopt, false, fakes->services());
        QCOMPARE(QCoro::waitFor(coreless.config().updateSubscriptions()), std::optional(u"找不到 Palvex 内核"_s));
    }

    // The catalog of the very text the published catalogue was read from (an editor opened on
    // the active profile) is that catalogue: no run, nothing downloaded again, its warnings kept.
    // Another text, or the profile changed since, runs the core.
    void catalogOfThePublishedText()
    {
        const auto core = makeCore();
        const QByteArray text = "[Subscription]\nS = policy-path=\"http://127.0.0.1:9/s\"\n";
        TestSupport::writeFile(profile, text);
        fakes->tools->handler = [](const FakeToolRunner::Call &) {
            const QString json = u"{\"nodes\":[{\"id\":\"@S/A\",\"name\":\"A\",\"source\":\"S\"}],\"groups\":[],"
                                 u"\"warnings\":[\"subscription \\\"S\\\": download timed out; using stale cache\"]}"_s;
            return ToolResult { 0, json, json };
        };
        QCoro::waitFor(core->config().loadNodeCatalog(true));
        QCOMPARE(core->config().catalogNodes().size(), 1);
        QCOMPARE(fakes->tools->calls.size(), 1);

        const SubscriptionCatalog same = QCoro::waitFor(core->config().subscriptionCatalog(QString::fromUtf8(text)));
        QCOMPARE(fakes->tools->calls.size(), 1);
        QCOMPARE(same.nodes.size(), 1);
        QCOMPARE(same.warnings, std::optional(QStringList { u"subscription \"S\": download timed out; using stale cache"_s }));

        QCoro::waitFor(core->config().subscriptionCatalog(QString::fromUtf8(text) + u"\n"_s));
        QCOMPARE(fakes->tools->calls.size(), 2);
        TestSupport::writeFile(profile, text + "\n");
        QCoro::waitFor(core->config().loadNodeCatalog(true));
        QCOMPARE(fakes->tools->calls.size(), 3);
        QCoro::waitFor(core->config().subscriptionCatalog(QString::fromUtf8(text)));
        QCOMPARE(fakes->tools->calls.size(), 4);
    }

    // The catalog of a text: a private copy beside the active profile, gone after every run; its
    // standard output alone is the catalog.
    void catalogOfAText()
    {
        const auto core = makeCore();
        QString seen;
        int mode = 0;
        fakes->tools->handler = [&](const FakeToolRunner::Call &call) {
            seen = QString::fromUtf8(TestSupport::readFile(call.arguments.value(1)));
            struct stat info {};
            if (::stat(QFile::encodeName(call.arguments.value(1)).constData(), &info) == 0)
                mode = int(info.st_mode & 07777);
            const QString json = u"{\"nodes\":[{\"id\":\"@S/A\",\"name\":\"A\",\"source\":\"S\"}],\"groups\":[]}"_s;
            return ToolResult { 0, u"warning on stderr\n"_s + json, json };
        };
        const SubscriptionCatalog catalog = QCoro::waitFor(core->config().subscriptionCatalog(u"[Proxy]\nA = http, h, 1\n"_s));
        QCOMPARE(catalog.nodes.size(), 1);
        QCOMPARE(seen, u"[Proxy]\nA = http, h, 1\n"_s);
        QCOMPARE(mode, 0600);
        const FakeToolRunner::Call &call = fakes->tools->calls.first();
        QCOMPARE(QFileInfo(call.arguments.value(1)).path(), QFileInfo(profile).path());
        QVERIFY(QFileInfo(call.arguments.value(1)).fileName().startsWith(u".palvex-nodes-"_s));
        QVERIFY(leftovers().isEmpty());

        fakes->tools->handler = [](const FakeToolRunner::Call &) { return ToolResult { 1, u"bad profile\n"_s }; };
        QCOMPARE(QCoro::waitFor(catalogFailure(*core, u"x"_s)), std::optional(u"bad profile"_s));
        QVERIFY(leftovers().isEmpty());
        fakes->tools->handler = [](const FakeToolRunner::Call &) { return ToolResult { 0, u"{"_s, u"{"_s }; };
        QCOMPARE(QCoro::waitFor(catalogFailure(*core, u"x"_s)), std::optional(u"decoding"_s));
        QVERIFY(leftovers().isEmpty());
        // Bytes that are not UTF-8 inside a name: refused, never read with replacement characters.
        fakes->tools->handler = [](const FakeToolRunner::Call &) {
            ToolResult result { 0, {}, {} };
            result.standardOutputBytes = QByteArray("{\"nodes\":[{\"id\":\"@S/\xff\",\"name\":\"\xff\",\"source\":\"S\"}],\"groups\":[]}");
            return result;
        };
        QCOMPARE(QCoro::waitFor(catalogFailure(*core, u"x"_s)), std::optional(u"decoding"_s));
    }
};

PALVEX_TEST_GUILESS_MAIN(SubscriptionNoticesTest)
#include "tst_subscriptionnotices.moc"
