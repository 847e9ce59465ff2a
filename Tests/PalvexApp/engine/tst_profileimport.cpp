// Profile import, rename and draft copy on a Core that runs no core: the import source's address
// and how it reaches the tool, the preview's numbers, refusals in their order, and what a rename
// or a draft copy leaves on disk. The core's tools are scripted.
#include "config/ProfileStore.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "engine/SettingsKeys.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "TestSupport.h"

#include "api/APIError.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using TestSupport::ScopedEnv;

namespace {

const QByteArray base = "[General]\nloglevel = info\n\n[Proxy Group]\nProxy = select, DIRECT\n\n[Rule]\nFINAL,Proxy\n";
const QString imported = u"[General]\nloglevel = info\n\n[Proxy]\nA = direct\nB = direct\n;C = direct\n\n"
                         "[Proxy Group]\nP = select, A, B\n\n[Rule]\nDOMAIN,a.test,P\nFINAL,P\n"_s;

QString catalogJson(int nodes, int groups)
{
    QStringList n, g;
    for (int i = 0; i < nodes; ++i)
        n << uR"({"id":"n%1","name":"n%1","source":"Sub"})"_s.arg(i);
    for (int i = 0; i < groups; ++i)
        g << uR"({"group":"g%1","type":"select","selected":"","options":[]})"_s.arg(i);
    return u"{\"nodes\":["_s + n.join(u',') + u"],\"groups\":["_s + g.join(u',') + u"]}"_s;
}

// A task that must throw APIError, answering its message; the catch sits inside a coroutine
// (waitFor does not carry a thrown error out).
template <typename Value>
QCoro::Task<QString> caught(QCoro::Task<Value> task)
{
    try {
        co_await std::move(task);
    } catch (const APIError &error) {
        co_return error.message;
    }
    co_return u"<no error>"_s;
}

template <typename Value>
QString failure(QCoro::Task<Value> &&task)
{
    return QCoro::waitFor(caught(std::move(task)));
}

} // namespace

class ProfileImportTest : public QObject, CoreFixture {
    Q_OBJECT

    QString dir;

    QByteArray onDisk(const QString &name) const { return TestSupport::readFile(dir + u'/' + name + u".conf"_s); }

    // import-profile prints `imported`, check passes, catalog lists 10 nodes and 2 groups.
    void scriptTools()
    {
        fakes->tools->handler = [](const FakeToolRunner::Call &call) {
            const QString command = call.arguments.value(0);
            if (command == u"import-profile"_s)
                return ToolResult { 0, imported + u"warning on stderr\n"_s, imported };
            if (command == u"catalog"_s) {
                const QString json = catalogJson(10, 2);
                return ToolResult { 0, json, json };
            }
            return ToolResult { 0, {} };
        };
    }

private Q_SLOTS:
    void init()
    {
        setUp(CoreProgram::placeholder);
        dir = home->dataHome() + u"/Palvex/profiles"_s;
        profile = dir + u"/Test.conf"_s;
        TestSupport::writeFile(profile, base);
        TestSupport::writeFile(dir + u"/Other.conf"_s, base + "# other\n");
        defaults->setString(ProfileStore::activeProfileKey, u"Test"_s);
    }

    void cleanup() { tearDown(); }

    void importSource_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("address"); // empty: refused before any tool runs
        QTest::newRow("web, spaces trimmed") << u" \thttps://s.test/p?token=x \n"_s << u"https://s.test/p?token=x"_s;
        QTest::newRow("file URL") << u"file:///srv/a.conf"_s << u"file:///srv/a.conf"_s;
        QTest::newRow("local path with a space") << u"  /srv/my profile.conf\n"_s << u"file:///srv/my%20profile.conf"_s;
        QTest::newRow("other scheme") << u"ftp://s.test/p"_s << QString();
        QTest::newRow("upper-case scheme") << u"HTTPS://s.test/p"_s << QString();
        QTest::newRow("relative path") << u"profiles/a.conf"_s << QString();
        QTest::newRow("empty") << u" \n"_s << QString();
    }

    // The address travels on standard input; the command line holds "-" and the active profile.
    void importSource()
    {
        QFETCH(QString, source);
        QFETCH(QString, address);
        scriptTools();
        const auto core = makeCore();
        if (address.isEmpty()) {
            QCOMPARE(failure(core->config().prepareProfileImport(source)), u"请填写 HTTP/HTTPS、file:// 地址，或选择本地配置文件"_s);
            QVERIFY(fakes->tools->calls.isEmpty());
            return;
        }
        const PreparedProfileImport prepared = QCoro::waitFor(core->config().prepareProfileImport(source, u"Sub"_s));
        const FakeToolRunner::Call &call = fakes->tools->calls.first();
        QCOMPARE(call.arguments, (QStringList { u"import-profile"_s, u"-"_s, profile, u"Sub"_s }));
        QCOMPARE(call.input, std::optional(address.toUtf8() + '\n'));
        QVERIFY(call.timeout.has_value());
        // Standard output alone: the tool's stderr line stays out of the profile.
        QCOMPARE(prepared.text, imported);
        // Two entry lines in [Proxy] (";" is a comment there) plus ten catalog nodes.
        QCOMPARE(prepared.nodes, 12);
        QCOMPARE(prepared.groups, 2);
        QCOMPARE(prepared.rules, 2);
        QCOMPARE(onDisk(u"Test"_s), base);
    }

    void prepareRefusals_data()
    {
        QTest::addColumn<ToolResult>("tool");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("invalid name") << ToolResult {} << u"a|b"_s << u"请填写有效的订阅名称，不能包含 |、逗号、等号或换行"_s;
        QTest::newRow("tool fails: its trimmed output")
            << ToolResult { 1, u"\n unsupported source \n"_s } << QString() << u"unsupported source"_s;
    }

    void prepareRefusals()
    {
        QFETCH(ToolResult, tool);
        QFETCH(QString, name);
        QFETCH(QString, message);
        fakes->tools->results = { tool };
        const auto core = makeCore();
        const std::optional<QString> given = name.isEmpty() ? std::nullopt : std::optional(name);
        QCOMPARE(failure(core->config().prepareProfileImport(u"https://s.test/p"_s, given)), message);
        QVERIFY(fakes->tools->calls.size() <= 1);
    }

    // A switch while the tool runs spoils the preview even though the tool succeeded.
    void switchDuringPreparation()
    {
        const auto core = makeCore();
        Core *raw = core.get();
        fakes->tools->asyncHandler = [raw](FakeToolRunner::Call) -> QCoro::Task<ToolResult> {
            co_await raw->config().switchProfile(u"Other"_s);
            co_return ToolResult { 0, imported, imported };
        };
        QCOMPARE(failure(core->config().prepareProfileImport(u"https://s.test/p"_s)), u"当前配置已切换，请重新准备导入"_s);
        QCOMPARE(fakes->tools->calls.size(), 1);
    }

    void importProfile()
    {
        const auto core = makeCore();
        QCOMPARE(failure(core->config().importProfile(u"test"_s, imported)), u"已存在同名配置，请使用其他名称"_s);
        QCOMPARE(failure(core->config().importProfile(u"a/b"_s, imported)),
            u"名称不能为空、以点开头或结尾、包含路径或特殊字符，也不能以 .conf 结尾（扩展名会自动添加）"_s);
        QVERIFY(fakes->tools->calls.isEmpty());

        fakes->tools->results = { ToolResult { 1, u"error: line 3: bad"_s } };
        QVERIFY(!failure(core->config().importProfile(u"New"_s, imported)).isEmpty());
        QVERIFY(!QFile::exists(dir + u"/New.conf"_s));

        QCoro::waitFor(core->config().importProfile(u"New"_s, imported));
        QCOMPARE(QString::fromUtf8(onDisk(u"New"_s)), imported);
        QVERIFY(core->config().profileNames().contains(u"New"_s));
        QCOMPARE(core->config().configPath(), profile); // not activated

        CoreStateInjector(*core).setReloading(true);
        QCOMPARE(failure(core->config().importProfile(u"Newer"_s, imported)), u"内核正在启动或应用配置，请稍后再试"_s);
    }

    // Another profile renames while the core starts; the active one then has to wait, and the one
    // a switch is heading for keeps its name.
    void renameGates()
    {
        TestSupport::writeFile(dir + u"/Other.conf.selections.json"_s, "{}");
        const auto core = makeCore();
        CoreStateInjector inject(*core);
        inject.setState(Core::State::starting());
        QCoro::waitFor(core->config().renameProfile(u"Other"_s, u"Work"_s));
        QVERIFY(QFile::exists(dir + u"/Work.conf"_s));
        QVERIFY(QFile::exists(dir + u"/Work.conf.selections.json"_s));
        QVERIFY(!QFile::exists(dir + u"/Other.conf"_s));
        QVERIFY(core->config().profileNames().contains(u"Work"_s));

        QCOMPARE(failure(core->config().renameProfile(u"Test"_s, u"Main"_s)), u"内核正在启动或应用配置，请稍后再试"_s);
        QVERIFY(QFile::exists(profile));

        inject.setState(Core::State::stopped());
        inject.setSwitchingProfile(u"Work"_s);
        QCOMPARE(failure(core->config().renameProfile(u"Work"_s, u"Job"_s)), u"内核正在启动或应用配置，请稍后再试"_s);
        QVERIFY(QFile::exists(dir + u"/Work.conf"_s));
    }

    // With no core running the active rename just follows the new file.
    void renameActiveStopped()
    {
        const auto core = makeCore();
        QCoro::waitFor(core->config().renameProfile(u"Test"_s, u"Main"_s));
        QCOMPARE(core->config().configPath(), dir + u"/Main.conf"_s);
        QCOMPARE(core->profileStore()->activeName(), u"Main"_s);
        QVERIFY(!core->config().reloading());
        QCOMPARE(onDisk(u"Main"_s), base);
    }

    void draftCopy()
    {
        const auto core = makeCore();
        const QByteArray draft = base + "# draft\n";
        auto pass = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };

        // Into the active profile: nothing at all.
        QCoro::waitFor(core->config().copyDraftAndSwitch(u"Test"_s, QString::fromUtf8(draft), pass));
        QCOMPARE(onDisk(u"Test"_s), base);

        // The check's refusal is the message; nothing written.
        auto refuse = [](QString) -> QCoro::Task<std::optional<QString>> { co_return u"第 1 行有错误"_s; };
        QCOMPARE(failure(core->config().copyDraftAndSwitch(u"Other"_s, QString::fromUtf8(draft), refuse)), u"第 1 行有错误"_s);

        // Someone writes the target while the draft is checked: refused, their text kept.
        const QString other = dir + u"/Other.conf"_s;
        auto meddle = [other](QString) -> QCoro::Task<std::optional<QString>> {
            TestSupport::writeFile(other, "# theirs\n");
            co_return std::nullopt;
        };
        QCOMPARE(failure(core->config().copyDraftAndSwitch(u"Other"_s, QString::fromUtf8(draft), meddle)),
            u"目标配置已被其他操作修改，没有覆盖，请刷新后重试"_s);
        QCOMPARE(onDisk(u"Other"_s), QByteArray("# theirs\n"));
        QCOMPARE(core->config().configPath(), profile);

        // The target's file is kept beside it, byte for byte, and is no profile of the list.
        TestSupport::writeFile(other, "# theirs\r\n\xe4\xb8\xad\n");
        const QString kept = QCoro::waitFor(core->config().copyDraftAndSwitch(u"Other"_s, QString::fromUtf8(draft), pass));
        QCOMPARE(kept, other + u".previous"_s);
        QCOMPARE(TestSupport::readFile(kept), QByteArray("# theirs\r\n\xe4\xb8\xad\n"));
        QCOMPARE(onDisk(u"Other"_s), draft);
        QCOMPARE(core->config().configPath(), other);
        QCOMPARE(onDisk(u"Test"_s), base);
        QCOMPARE(core->profileStore()->names(), (QStringList { u"Other"_s, u"Test"_s }));

        // The next copy keeps what it replaces in turn.
        const QString test = dir + u"/Test.conf"_s;
        QCOMPARE(QCoro::waitFor(core->config().copyDraftAndSwitch(u"Test"_s, u"# second\n"_s, pass)), test + u".previous"_s);
        QCOMPARE(TestSupport::readFile(test + u".previous"_s), base);
        QCOMPARE(onDisk(u"Test"_s), QByteArray("# second\n"));
    }

    // Where the copy of the target cannot be written, the target is not overwritten and the
    // switch fails saying why.
    void draftCopyKeepsTheTargetWhenItCannotCopyIt()
    {
        const auto core = makeCore();
        auto pass = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        const QString other = dir + u"/Other.conf"_s;
        QVERIFY(QDir().mkpath(other + u".previous/inside"_s)); // a folder in the copy's place
        const QString message = failure(core->config().copyDraftAndSwitch(u"Other"_s, u"# draft\n"_s, pass));
        QVERIFY2(!message.isEmpty() && message != u"<no error>"_s, qPrintable(message));
        QCOMPARE(onDisk(u"Other"_s), base + "# other\n");
        QCOMPARE(core->config().configPath(), profile);
        QCOMPARE(core->profileStore()->activeName(), u"Test"_s);
    }

    // A gate that closes while the draft is checked stops the copy before it writes.
    void draftCopyGateClosesDuringCheck()
    {
        const auto core = makeCore();
        Core *raw = core.get();
        auto close = [raw](QString) -> QCoro::Task<std::optional<QString>> {
            CoreStateInjector(*raw).setReloading(true);
            co_return std::nullopt;
        };
        QCOMPARE(failure(core->config().copyDraftAndSwitch(u"Other"_s, u"x"_s, close)), u"内核正在启动或应用配置，请稍后再试"_s);
        QCOMPARE(onDisk(u"Other"_s), base + "# other\n");
    }
};

PALVEX_TEST_GUILESS_MAIN(ProfileImportTest)
#include "tst_profileimport.moc"
