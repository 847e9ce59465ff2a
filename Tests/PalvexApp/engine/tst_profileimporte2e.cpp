// Profile import and the active rename against the reference core: a local profile source becomes a
// checked preview and a new profile; a running core follows the renamed active file, and when it
// refuses the new path the file gets its old name back.
#include "config/ProfileStore.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/SettingsKeys.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "ScriptedHttpServer.h"
#include "api/FriendlyError.h"
#include "TestSupport.h"

#include "Platform/ToolRunner.h"
#include "api/APIError.h"
#include "config/ConfigText.h"

#include <QFile>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using TestSupport::ScopedEnv;

namespace {

// Upper bound in milliseconds that `start` waits for the core to reach the running state.
constexpr int coreTimeout = 20000;

// Awaits the task and turns an `APIError` into its message, or returns "<no error>" on success, so
// a test can compare the outcome with one string. Other exception types are not caught and still
// fail the test.
template <typename Answer>
QCoro::Task<QString> caught(QCoro::Task<Answer> task)
{
    try {
        co_await std::move(task);
    } catch (const APIError &error) {
        co_return error.message;
    }
    co_return u"<no error>"_s;
}

// The same conversion as `caught`, for the task of `prepareProfileImport`; used where the test
// needs the text of a refused preview.
QCoro::Task<QString> caughtPrepare(QCoro::Task<PreparedProfileImport> task)
{
    try {
        co_await std::move(task);
    } catch (const APIError &error) {
        co_return error.message;
    }
    co_return u"<no error>"_s;
}

} // namespace

// `profile`, `home`, `defaults`, `fakes`, `setUp` and `tearDown` come from `CoreFixture`. Each
// test builds its own Core over the profile that `init` writes.
class ProfileImportE2ETest : public QObject, CoreFixture {
    Q_OBJECT

    QString dir;

    // The path and the active name "Test" are written to the settings before the Core is built.
    // The faked tool runner is swapped for a real `ProcessToolRunner`, so checks against the
    // reference core really run.
    std::unique_ptr<Core> makeCore()
    {
        defaults->setString(SettingsKeys::configPath.name, profile);
        defaults->setString(ProfileStore::activeProfileKey, u"Test"_s);
        CoreServices services = fakes->services();
        services.tools = std::make_shared<ProcessToolRunner>();
        return std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, services);
    }

    // True once the state reaches running within `coreTimeout`. Callers wrap it in `QVERIFY`, so a
    // core that never starts ends the test before any rename or switch is tried on a stopped core.
    static bool start(Core &core)
    {
        core.run().start(false);
        return QTest::qWaitFor([&] { return core.state() == Core::State::running(); }, coreTimeout);
    }

private Q_SLOTS:
    // Uses the reference core with hooks, which the `PALVEX_TEST_HTTP_STATUS` tests rely on. The
    // two listeners take fresh loopback ports per test so runs do not clash.
    void init()
    {
        setUp(CoreProgram::referenceWithHooks);
        dir = home->dataHome() + u"/Palvex/profiles"_s;
        profile = dir + u"/Test.conf"_s;
        const QByteArray general = "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort())
            + "\nhttp-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort()) + "\nloglevel = info\n";
        // The minimal active profile: one select group over DIRECT, and FINAL pointing at it.
        TestSupport::writeFile(profile, general + "\n[Proxy Group]\nProxy = select, DIRECT\n\n[Rule]\nFINAL,Proxy\n");
    }

    void cleanup() { tearDown(); }

    // A local profile (path with a space) is read by the core, checked and counted, then stored.
    void importLocalProfile()
    {
        // The space in the file name checks that a path with a space reaches the core whole.
        const QString source = home->path() + u"/my source.conf"_s;
        TestSupport::writeFile(source,
            "[Proxy]\nA = http, 127.0.0.1, 3128\nB = http, 127.0.0.1, 3129\n\n[Proxy Group]\nP = select, A, B\n\n"
            "[Rule]\nDOMAIN,a.test,P\nFINAL,P\n");
        const auto core = makeCore();
        // The path is padded with two spaces and a trailing newline, so the preparation must trim
        // its input before reading the file.
        const PreparedProfileImport prepared = QCoro::waitFor(core->config().prepareProfileImport(u"  "_s + source + u"\n"_s));
        // The source holds two nodes (A, B) and two rules (DOMAIN, FINAL), hence the lower bounds.
        // The prepared text is printed if the count falls short.
        QVERIFY2(prepared.nodes >= 2, qPrintable(prepared.text));
        QVERIFY(prepared.rules >= 2);
        // `validate` yields `nullopt` when the core accepts the text.
        QCOMPARE(QCoro::waitFor(core->config().validate(prepared.text)), std::nullopt);
        // The import stores the prepared text byte for byte as Imported.conf. It does not switch
        // to it: `configPath` still names Test.conf.
        QCoro::waitFor(core->config().importProfile(u"Imported"_s, prepared.text));
        QCOMPARE(TestSupport::readFile(dir + u"/Imported.conf"_s), prepared.text.toUtf8());
        QVERIFY(core->config().profileNames().contains(u"Imported"_s));
        QCOMPARE(core->config().configPath(), profile);
    }

    // Both kinds of web source from a loopback server: a profile keeps the current profile's
    // listeners, a node list becomes a subscription of the current profile; both pass the check.
    void importFromLoopbackServer()
    {
        // `/profile.conf` serves a whole profile and `/nodes.txt` a bare node list; any other path
        // gets 404.
        ScriptedHttpServer server;
        server.setHandler([](const RecordedRequest &request) {
            ScriptedReply reply;
            reply.headers = { { "Content-Type", "text/plain" } };
            if (request.target == "/profile.conf")
                reply.body = "[General]\nhttp-listen = 127.0.0.1:1\n\n[Proxy]\nA = http, 127.0.0.1, 3128\n"
                             "B = http, 127.0.0.1, 3129\nC = http, 127.0.0.1, 3130\n\n[Proxy Group]\nP = select, A, B, C\n\n"
                             "[Rule]\nDOMAIN,a.test,P\nFINAL,P\n";
            else if (request.target == "/nodes.txt")
                reply.body = "N1 = http, 127.0.0.1, 3131\nN2 = http, 127.0.0.1, 3132\n";
            else
                reply.status = 404;
            return reply;
        });
        const auto core = makeCore();
        // `value(1)` returns an empty string if the section is shorter. In that case the
        // `startsWith` check fails rather than the test comparing against nothing.
        const QString listener = ConfigText::lines(u"General", QString::fromUtf8(TestSupport::readFile(profile))).value(1);
        QVERIFY(listener.startsWith(u"http-listen"_s));
        const QString address = u"http://127.0.0.1:"_s + QString::number(server.port());

        // Three nodes (A, B, C) must be counted, and the General section must hold the current
        // listener instead of port 1.
        const PreparedProfileImport fromProfile = QCoro::waitFor(core->config().prepareProfileImport(address + u"/profile.conf"_s));
        QVERIFY2(ConfigText::lines(u"General", fromProfile.text).contains(listener), qPrintable(fromProfile.text));
        QVERIFY(fromProfile.nodes >= 3);
        QCOMPARE(QCoro::waitFor(core->config().validate(fromProfile.text)), std::nullopt);

        // The node list has no sections. The preview wraps it under the name "Feed" and must count
        // exactly its two lines, N1 and N2.
        const PreparedProfileImport fromList = QCoro::waitFor(core->config().prepareProfileImport(address + u"/nodes.txt"_s, u"Feed"_s));
        QVERIFY2(ConfigText::lines(u"General", fromList.text).contains(listener), qPrintable(fromList.text));
        QCOMPARE(fromList.nodes, 2);
        QCOMPARE(QCoro::waitFor(core->config().validate(fromList.text)), std::nullopt);
        QCoro::waitFor(core->config().importProfile(u"Feed"_s, fromList.text));
        QCOMPARE(TestSupport::readFile(dir + u"/Feed.conf"_s), fromList.text.toUtf8());
    }

    // A downloaded profile with faults of its own (a bad port, a member that does not exist, a
    // junk line) is refused under a headline naming the source, with each fault at its line of
    // the download; the user's own profile and its text editor are not blamed.
    void importRefusedForTheSourcesOwnFaults()
    {
        // Every path answers with the same faulty body. The trailing numbers are the download's
        // line numbers that the message must cite.
        ScriptedHttpServer server;
        server.setHandler([](const RecordedRequest &) {
            ScriptedReply reply;
            reply.headers = { { "Content-Type", "text/plain" } };
            reply.body = "[General]\n"                               // 1
                         "dns-server = 9.9.9.9\n"                    // 2
                         "\n"                                        // 3
                         "[Proxy]\n"                                 // 4
                         "A = http, 127.0.0.1, 3128\n"               // 5
                         "B = http, 127.0.0.1, port\n"               // 6
                         "\n"                                        // 7
                         "[Proxy Group]\n"                           // 8
                         "P = select, A, B, Gone\n"                  // 9
                         "\n"                                        // 10
                         "[Rule]\n"                                  // 11
                         "junk\n"                                    // 12
                         "FINAL,P\n";                                // 13
            return reply;
        });
        const auto core = makeCore();
        // The active profile's bytes are kept so the test can prove the refusal left them
        // untouched.
        const QByteArray before = TestSupport::readFile(profile);
        // The URL carries a "secret-token" path segment; the headline may name only the host.
        const QString message = QCoro::waitFor(caughtPrepare(core->config().prepareProfileImport(
            u"http://127.0.0.1:"_s + QString::number(server.port()) + u"/secret-token/profile.conf"_s, u"Feed"_s)));
        const QStringList lines = message.split(u'\n');
        QCOMPARE(lines.value(0), u"导入来源「127.0.0.1」中的配置有错误，没有导入"_s);
        QStringList numbers;
        for (const QString &line : lines.mid(1))
            numbers << line.section(u':', 0, 0);
        numbers.sort();
        // Line 9 twice: "Gone" does not exist, and "B" is no node for its bad port.
        QCOMPARE(numbers, (QStringList { u"line 12"_s, u"line 6"_s, u"line 9"_s, u"line 9"_s }));
        QVERIFY2(message.contains(u"unknown policy \"Gone\""_s), qPrintable(message));
        QVERIFY2(!message.contains(u"secret-token"_s), qPrintable(message));
        const FriendlyError shown = FriendlyError::explain(message);
        QCOMPARE(shown.headline, lines.value(0));
        // The hint must not point the user at their own profile's text editor.
        QVERIFY2(!shown.hint.value_or(QString()).contains(u"配置 · 文本"_s), qPrintable(shown.hint.value_or(QString())));
        QCOMPARE(TestSupport::readFile(profile), before);
    }

    // The import keeps the active profile's listeners: when that profile cannot be read, the
    // failure names it (not the tool's path) and leads with a sentence the user can act on.
    void importWithTheActiveProfileUnreadable()
    {
        // The source itself is valid; only the active profile is made unreadable.
        const QString source = home->path() + u"/source.conf"_s;
        TestSupport::writeFile(source, "[Proxy]\nA = http, 127.0.0.1, 3128\n\n[Rule]\nFINAL,DIRECT\n");
        // The bytes `\xff\xfe` are not valid UTF-8, so the active profile cannot be read as text.
        const QByteArray before = "[General]\n# \xff\xfe not UTF-8\n";
        TestSupport::writeFile(profile, before);
        const auto core = makeCore();
        // Wrapping the call in a `Task<>` drops the `PreparedProfileImport`, so the generic
        // `caught` can be used.
        const auto prepare = [&]() -> QCoro::Task<> { co_await core->config().prepareProfileImport(source); };
        const QString failure = QCoro::waitFor(caught(prepare()));
        QVERIFY2(failure.startsWith(u"当前配置「Test」无法读取"_s), qPrintable(failure));
        const FriendlyError explained = FriendlyError::explain(failure);
        // The headline the user sees is the failure's first line, unchanged.
        QCOMPARE(explained.headline, failure.section(u'\n', 0, 0));
        QVERIFY2(explained.hint && explained.hint->contains(u"UTF-8"_s), qPrintable(explained.hint.value_or(QString())));
        // The failed preview did not rewrite the unreadable profile.
        QCOMPARE(TestSupport::readFile(profile), before);
    }

    // The selections file next to the profile must be renamed with it. The running core follows
    // the new path without stopping, and the reload flag is down afterwards.
    void renameActiveWhileRunning()
    {
        TestSupport::writeFile(profile + u".selections.json"_s, "{}");
        const auto core = makeCore();
        QVERIFY(start(*core));
        QCOMPARE(QCoro::waitFor(caught(core->config().renameProfile(u"Test"_s, u"Main"_s))), u"<no error>"_s);
        QCOMPARE(core->config().configPath(), dir + u"/Main.conf"_s);
        QVERIFY(QFile::exists(dir + u"/Main.conf.selections.json"_s));
        QVERIFY(!QFile::exists(profile));
        QCOMPARE(core->state(), Core::State::running());
        QVERIFY(!core->config().reloading());
        // The core is stopped before the test ends, so no child core outlives it.
        core->run().stopForQuit();
    }

    // The hooked reference core is set to answer the profile request with status 400, so it
    // refuses the renamed path; `draftCopyRefusedSwitch` sees this as "test hook 400".
    void renameActiveRefused()
    {
        const ScopedEnv refuse("PALVEX_TEST_HTTP_STATUS", "profile=400");
        const auto core = makeCore();
        QVERIFY(start(*core));
        const QString message = QCoro::waitFor(caught(core->config().renameProfile(u"Test"_s, u"Main"_s)));
        // The refusal is reported, the file keeps its old name, and path and active name stay on
        // Test.
        QVERIFY(message != u"<no error>"_s);
        QVERIFY(QFile::exists(profile));
        QVERIFY(!QFile::exists(dir + u"/Main.conf"_s));
        QCOMPARE(core->config().configPath(), profile);
        QCOMPARE(core->profileStore()->activeName(), u"Test"_s);
        QVERIFY(!core->config().reloading());
        core->run().stopForQuit();
    }
    // A draft copied into another profile whose switch the running core refuses: that profile
    // gets its own text back and the core stays on the active one.
    void draftCopyRefusedSwitch()
    {
        // The same hook makes the core refuse the switch to Other.
        const ScopedEnv refuse("PALVEX_TEST_HTTP_STATUS", "profile=400");
        const QString other = dir + u"/Other.conf"_s;
        const QByteArray original = TestSupport::readFile(profile);
        // Other differs from Test only by a trailing comment, so an overwrite by the draft would
        // show.
        TestSupport::writeFile(other, original + "# other\n");
        const auto core = makeCore();
        QVERIFY(start(*core));
        // The draft changes the FINAL policy from Proxy to DIRECT.
        const QString draft = QString::fromUtf8(original).replace(u"FINAL,Proxy"_s, u"FINAL,DIRECT"_s);
        ConfigOperations &config = core->config();
        // `copyDraftAndSwitch` is given `validate` as its checking step. The lambda holds `config`
        // by reference, which lives as long as `core`.
        const auto check = [&config](QString text) { return config.validate(std::move(text)); };
        const QString message = QCoro::waitFor(caught(config.copyDraftAndSwitch(u"Other"_s, draft, check)));
        QVERIFY2(message.contains(u"test hook 400"_s), qPrintable(message));
        // Other's original text is back, and the core is still on Test.
        QCOMPARE(TestSupport::readFile(other), original + "# other\n");
        QCOMPARE(core->config().configPath(), profile);
        core->run().stopForQuit();
    }
};

PALVEX_TEST_GUILESS_MAIN(ProfileImportE2ETest)
#include "tst_profileimporte2e.moc"
