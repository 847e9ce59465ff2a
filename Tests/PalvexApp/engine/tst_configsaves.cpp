// Configuration saves on a Core that runs no core: the check and its cache, the check file, the
// compare-and-write, and the messages. The core's `check` is a scripted tool runner.
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "engine/Routing.h"
#include "engine/SettingsKeys.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "FileOpsFakes.h"
#include "RoutingFixtures.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace RoutingFixtures;
using TestSupport::ScopedEnv;

namespace {

// A Core whose `coreBinary()` returns no path; the `cache` test builds one directly to show that
// `validate` fails with the missing-core message even for a text that already passed on another
// core.
class CorelessCore : public Core {
public:
    using Core::Core;
    std::optional<QString> coreBinary() const override { return std::nullopt; }
};

// The fixture starts the profile with these bytes; `edited` changes the log level and the FINAL
// policy, so a successful save shows up as `summary().finalPolicy` reading REJECT.
const QByteArray original = "[General]\nloglevel = info\n\n[Rule]\nFINAL,DIRECT\n";
const QString edited = u"[General]\nloglevel = warning\n\n[Rule]\nFINAL,REJECT\n"_s;

} // namespace

class ConfigSavesTest : public QObject, CoreFixture {
    Q_OBJECT

    std::shared_ptr<FailingFileOps> files;

    // Counts only recorded calls whose first argument is `check`; any other command the tool
    // runner saw is ignored.
    int checks() const
    {
        int count = 0;
        for (const FakeToolRunner::Call &call : fakes->tools->calls)
            count += call.arguments.value(0) == u"check"_s;
        return count;
    }

    // Hidden files matching `.palvex-check-*` in the profile's folder; after a check, finished or
    // failed, the list is expected to be empty.
    QStringList leftovers() const
    {
        return QDir(QFileInfo(profile).path()).entryList({ u".palvex-check-*"_s }, QDir::Hidden | QDir::Files);
    }

private Q_SLOTS:
    void init()
    {
        setUp(CoreProgram::placeholder, original);
        // Shared with the fakes so a test can make a chosen file operation fail with `failNth` or
        // `failAlways`.
        files = std::make_shared<FailingFileOps>();
        fakes->files = files;
    }

    void cleanup()
    {
        files.reset();
        tearDown();
    }

    // The check file sits beside the active profile, named with an upper-case UUID, holds the text
    // exactly, is private while the core reads it and is gone afterwards, whatever the outcome.
    void checkFile_data()
    {
        // Each row pairs the scripted `check` answer with the message `validate` should return, or
        // none when the check passes.
        QTest::addColumn<ToolResult>("answer");
        QTest::addColumn<std::optional<QString>>("message");
        QTest::newRow("passes") << ToolResult { 0, {} } << std::optional<QString>();
        // Only the first error's line number goes into the header; every `error: ` prefix is
        // stripped and the trailing newline dropped, so two error lines become the header plus two
        // plain lines.
        QTest::newRow("line 12")
            << ToolResult { 1, u"error: line 12: unknown policy \"HK\"\nerror: line 14: unknown policy \"JP\"\n"_s }
            << std::optional(u"第 12 行有错误，配置没有保存\nline 12: unknown policy \"HK\"\nline 14: unknown policy \"JP\""_s);
        QTest::newRow("no line") << ToolResult { 1, u"error: cannot read file\n"_s }
                                 << std::optional(u"配置检查未通过，没有保存\ncannot read file"_s);
        // Time-outs and launch failures carry no line number, so they fall to the generic header
        // followed by the runner's own text.
        QTest::newRow("time-out") << ToolResult { ToolRunner::timedOut, ToolRunner::timeoutMessage }
                                  << std::optional(QString(u"配置检查未通过，没有保存\n"_s + ToolRunner::timeoutMessage));
        QTest::newRow("launch failure") << ToolResult { ToolRunner::launchFailed, u"No such file or directory"_s }
                                        << std::optional(u"配置检查未通过，没有保存\nNo such file or directory"_s);
    }

    void checkFile()
    {
        QFETCH(ToolResult, answer);
        QFETCH(std::optional<QString>, message);
        const auto core = makeCore();
        QString seenText;
        int seenMode = 0;
        // The handler runs while the check file still exists, so this is the only moment its
        // contents and permission bits can be read.
        fakes->tools->handler = [&](const FakeToolRunner::Call &call) {
            seenText = QString::fromUtf8(TestSupport::readFile(call.arguments.value(2)));
            struct stat info {};
            if (::stat(QFile::encodeName(call.arguments.value(2)).constData(), &info) == 0)
                seenMode = int(info.st_mode & 07777);
            return answer;
        };
        // A non-ASCII comment line is appended so the comparison shows the check file holds the
        // UTF-8 text byte for byte.
        const QString text = edited + u"# 密码 = x\n"_s;
        QCOMPARE(QCoro::waitFor(core->config().validate(text)), message);
        QCOMPARE(checks(), 1);
        const FakeToolRunner::Call &call = fakes->tools->calls.first();
        // A save never waits on the network: the check downloads nothing.
        QCOMPARE(call.arguments.mid(0, 2), (QStringList { u"check"_s, u"--no-fetch"_s }));
        // Exactly three arguments: `check`, `--no-fetch` and the check file's path.
        QCOMPARE(call.arguments.size(), 3);
        const QFileInfo file(call.arguments.at(2));
        QCOMPARE(file.path(), QFileInfo(profile).path());
        QVERIFY2(QRegularExpression(u"^\\.palvex-check-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.conf$"_s)
                     .match(file.fileName())
                     .hasMatch(),
            qPrintable(file.fileName()));
        // The check is given a 30 s limit.
        QCOMPARE(call.timeout, std::optional(std::chrono::milliseconds(30000)));
        QCOMPARE(seenText, text);
        QCOMPARE(seenMode, 0600);
        QVERIFY(leftovers().isEmpty());
    }

    // Cached for 300 s per profile and text, whatever the enhanced-mode value; the ninth pass starts
    // the cache afresh; a missing core fails even a cached text.
    void cache()
    {
        const auto core = makeCore();
        const QString on = u"[General]\nenhanced-mode = true\n"_s;
        const QString off = u"[General]\nenhanced-mode = false\n"_s;
        // `on` and `off` differ only in the enhanced-mode value, yet the second call runs no
        // check, so that value is left out of the cache key.
        QCOMPARE(QCoro::waitFor(core->config().validate(on)), std::nullopt);
        QCOMPARE(checks(), 1);
        QCOMPARE(QCoro::waitFor(core->config().validate(off)), std::nullopt);
        QCOMPARE(checks(), 1);
        // At 299 s the entry is still valid; 2 s more makes 301 s, past the 300 s limit, so the
        // next call checks again and the count goes from 1 to 2.
        fakes->clock->advance(std::chrono::seconds(299));
        QCoro::waitFor(core->config().validate(on));
        QCOMPARE(checks(), 1);
        fakes->clock->advance(std::chrono::seconds(2));
        QCoro::waitFor(core->config().validate(on));
        QCOMPARE(checks(), 2);
        // A failure is not remembered.
        fakes->tools->fallback = ToolResult { 1, u"error: bad"_s };
        QVERIFY(QCoro::waitFor(core->config().validate(u"bad"_s)).has_value());
        QVERIFY(QCoro::waitFor(core->config().validate(u"bad"_s)).has_value());
        QCOMPARE(checks(), 4);
        fakes->tools->fallback = ToolResult { 0, {} };
        // Seven more passes fill the cache to eight; the ninth empties it first.
        for (int i = 0; i < 7; ++i)
            QCoro::waitFor(core->config().validate(u"# "_s + QString::number(i)));
        QCOMPARE(checks(), 11);
        QCoro::waitFor(core->config().validate(on));
        QCOMPARE(checks(), 11);
        // A ninth new text clears the cache before it is stored, so the following `on` needs a
        // check again: 12 then 13.
        QCoro::waitFor(core->config().validate(u"# ninth"_s));
        QCOMPARE(checks(), 12);
        QCoro::waitFor(core->config().validate(on));
        QCOMPARE(checks(), 13);

        // Built directly rather than through `makeCore`, so the profile path is set here by hand.
        defaults->setString(SettingsKeys::configPath.name, profile);
        CorelessCore coreless(*defaults, std::nullopt, std::nullopt, false, fakes->services());
        QCOMPARE(QCoro::waitFor(coreless.config().validate(on)), std::optional(u"找不到 Palvex 内核，请重新安装应用"_s));
    }

    void checkFileCannotBeWritten()
    {
        const auto core = makeCore();
        // The first atomic write is the check file itself; when it fails, no check runs and the
        // message is not one of the check's headers.
        files->failNth(FileOps::Operation::WriteAtomically, 1, ENOSPC);
        const std::optional<QString> message = QCoro::waitFor(core->config().validate(edited));
        QVERIFY(message.has_value());
        QVERIFY(!message->startsWith(u"配置检查"_s));
        QCOMPARE(checks(), 0);
    }

    // The compare-and-write: what the file holds decides, a missing file reads as empty, an
    // unreadable one refuses with the read error; nothing is written on a refusal.
    void compareAndWrite_data()
    {
        // A row with no bytes removes the profile before the save.
        QTest::addColumn<std::optional<QByteArray>>("onDisk"); // none: no file
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::addColumn<QString>("message"); // empty: saved; "read error": any other text
        QTest::newRow("expected matches") << std::optional(original) << std::optional(QString::fromUtf8(original)) << QString();
        QTest::newRow("no expected, overwritten") << std::optional(QByteArray("other")) << std::optional<QString>() << QString();
        // A missing file reads as empty, so an empty expected text matches it and the save goes
        // through.
        QTest::newRow("empty expected over a missing file") << std::optional<QByteArray>() << std::optional(QString()) << QString();
        QTest::newRow("empty expected over a non-empty file")
            << std::optional(original) << std::optional(QString()) << u"配置文件已被其他操作修改，没有覆盖，请先载入磁盘版本，或复制当前草稿保留修改"_s;
        QTest::newRow("changed by another writer") << std::optional(QByteArray("other")) << std::optional(QString::fromUtf8(original))
                                                   << u"配置文件已被其他操作修改，没有覆盖，请先载入磁盘版本，或复制当前草稿保留修改"_s;
        // Bytes that are not valid UTF-8 make the read fail; the refusal carries the read error,
        // which mentions UTF-8.
        QTest::newRow("empty expected over invalid UTF-8")
            << std::optional(QByteArray("\xff\xfe")) << std::optional(QString()) << u"read error"_s;
    }

    void compareAndWrite()
    {
        QFETCH(std::optional<QByteArray>, onDisk);
        QFETCH(std::optional<QString>, expected);
        QFETCH(QString, message);
        const auto core = makeCore();
        if (onDisk)
            TestSupport::writeFile(profile, *onDisk);
        else
            QFile::remove(profile);
        // An expected text of none skips the comparison, which is how the second row overwrites
        // whatever the file holds.
        const std::optional<QString> result = QCoro::waitFor(core->config().saveConfig(edited, expected));
        if (message.isEmpty()) {
            QCOMPARE(result, std::nullopt);
            QCOMPARE(TestSupport::readFile(profile), edited.toUtf8());
            QCOMPARE(core->config().summary().finalPolicy, u"REJECT"_s);
            return;
        }
        QVERIFY(result.has_value());
        // A conflict is found before the check, so no line error of the check can hide it.
        QCOMPARE(checks(), 0);
        if (message == u"read error"_s)
            QVERIFY2(result->contains(u"UTF-8"_s), qPrintable(*result));
        else
            QCOMPARE(*result, message);
        // On any refusal the file keeps the bytes the row started with.
        QCOMPARE(TestSupport::readFile(profile), onDisk.value_or(QByteArray()));
    }

    // A stopped core: the save empties the policy groups and the global route, re-reads the
    // summary, and reloads nothing.
    void savedWhileStopped()
    {
        const auto core = makeCore();
        // Seeds routing state, a group and a global route, so the test can see the save on a
        // stopped core clear it.
        CoreStateInjector inject(*core);
        inject.setGroups({ group(u"G"_s, u"select"_s, u"a"_s, QStringList { u"a"_s }) });
        inject.setGlobalRoute(GlobalRoute { u"DIRECT"_s, { u"DIRECT"_s } });
        QCOMPARE(QCoro::waitFor(core->config().saveConfig(edited, QString::fromUtf8(original))), std::nullopt);
        QVERIFY(core->routing().groups().isEmpty());
        QCOMPARE(core->routing().globalRoute(), std::nullopt);
        QCOMPARE(core->config().summary().finalPolicy, u"REJECT"_s);
        // Nothing is reloaded, so the reloading flag stays down.
        QVERIFY(!core->config().reloading());
    }

    void writeFailureKeepsTheOldBytes()
    {
        const auto core = makeCore();
        // Every atomic write to the profile fails with EIO; the returned message names the file
        // and the old bytes stay.
        files->failAlways(FileOps::Operation::WriteAtomically, u"/Test.conf"_s, EIO);
        const std::optional<QString> message = QCoro::waitFor(core->config().saveConfig(edited, QString::fromUtf8(original)));
        QVERIFY(message.has_value());
        QVERIFY(message->contains(u"Test.conf"_s));
        QCOMPARE(TestSupport::readFile(profile), original);
    }

    // What happens while the core checks: another writer's text is kept, and a profile switch
    // makes the write refuse instead of landing in the new profile.
    void changesDuringTheCheck()
    {
        const auto core = makeCore();
        // Another writer replaces the profile while the check runs; the write that follows
        // compares again, sees `theirs` and refuses.
        fakes->tools->handler = [&](const FakeToolRunner::Call &) {
            TestSupport::writeFile(profile, "theirs");
            return ToolResult { 0, {} };
        };
        QCOMPARE(QCoro::waitFor(core->config().saveConfig(edited, QString::fromUtf8(original))),
            std::optional(u"配置文件已被其他操作修改，没有覆盖，请先载入磁盘版本，或复制当前草稿保留修改"_s));
        QCOMPARE(TestSupport::readFile(profile), QByteArray("theirs"));

        const QString other = home->dataHome() + u"/Palvex/profiles/Other.conf"_s;
        TestSupport::writeFile(other, "other");
        TestSupport::writeFile(profile, original);
        fakes->tools->handler = [&](const FakeToolRunner::Call &) {
            // The active profile changes mid-check; the save refuses rather than writing `edited`
            // into either file, and both files keep their bytes.
            core->switchProfileState(other);
            return ToolResult { 0, {} };
        };
        QCOMPARE(QCoro::waitFor(core->config().saveConfig(edited + u"#2"_s, QString::fromUtf8(original))),
            std::optional(u"当前配置文件已切换，请重新保存"_s));
        QCOMPARE(TestSupport::readFile(profile), original);
        QCOMPARE(TestSupport::readFile(other), QByteArray("other"));
    }

    void refusedWhileTakeoverBusy()
    {
        const auto core = makeCore();
        // A system-proxy switch in progress makes `saveConfig` refuse before it checks or writes
        // anything.
        CoreStateInjector(*core).setSettingSystemProxy(true);
        QCOMPARE(QCoro::waitFor(core->config().saveConfig(edited, std::nullopt)), std::optional(u"正在切换代理模式，请完成后再修改配置"_s));
        QCOMPARE(checks(), 0);
        QCOMPARE(TestSupport::readFile(profile), original);
    }

    void explain_data()
    {
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<std::optional<QString>>("explained");
        // No error stays none; the "saved, not applied" message is returned unchanged rather than
        // given the new header.
        QTest::newRow("nothing") << std::optional<QString>() << std::optional<QString>();
        QTest::newRow("saved, not applied") << std::optional(u"配置已保存，但应用失败，请重试载入配置\nx"_s)
                                            << std::optional(u"配置已保存，但应用失败，请重试载入配置\nx"_s);
        QTest::newRow("one line") << std::optional(u"a"_s) << std::optional(u"H\na"_s);
        // Only the first line is replaced by the header: "a\nb\nc" with header H becomes
        // "H\nb\nc", and a single line "a" becomes "H\na".
        QTest::newRow("three lines") << std::optional(u"a\nb\nc"_s) << std::optional(u"H\nb\nc"_s);
        QTest::newRow("check failure") << std::optional(u"第 3 行有错误，配置没有保存\nline 3: bad"_s) << std::optional(u"H\nline 3: bad"_s);
    }

    void explain()
    {
        QFETCH(std::optional<QString>, error);
        QFETCH(std::optional<QString>, explained);
        // `explain` is static, so it is called without any Core.
        QCOMPARE(ConfigOperations::explain(error, u"H"_s), explained);
    }
};

PALVEX_TEST_GUILESS_MAIN(ConfigSavesTest)
#include "tst_configsaves.moc"
