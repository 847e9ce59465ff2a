// The core's command-line tools as the application calls them: the download proxy a tool gets
// while a core runs, and the argument lists.
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "engine/CoreTool.h"
#include "engine/SettingsKeys.h"

#include "CoreFakes.h"
#include "TestSupport.h"

#include "Platform/ToolRunner.h"

#include <QFileInfo>
#include <QTest>
#include <QUrl>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using TestSupport::ScopedEnv;

// Tests CoreTool's pure helpers and how they are used: the proxy variable a tool gets, the
// argument lists, the failure text, a call through Core with a fake runner, and a run of the
// reference core binary.
class CoreToolTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Loopback, wildcard, localhost and bare-port values map to a loopback address of the same
    // family with the port kept; another host, an empty host, a port above 65535, no setting or a
    // stopped core give no proxy.
    void downloadProxy_data()
    {
        QTest::addColumn<std::optional<QString>>("httpListen");
        QTest::addColumn<bool>("running");
        QTest::addColumn<std::optional<QString>>("proxy");
        const auto none = std::optional<QString>();
        QTest::newRow("127.0.0.1") << std::optional(u"127.0.0.1:6252"_s) << true << std::optional(u"127.0.0.1:6252"_s);
        QTest::newRow("0.0.0.0") << std::optional(u"0.0.0.0:6252"_s) << true << std::optional(u"127.0.0.1:6252"_s);
        QTest::newRow("*") << std::optional(u"*:6252"_s) << true << std::optional(u"127.0.0.1:6252"_s);
        QTest::newRow("[::1]") << std::optional(u"[::1]:6252"_s) << true << std::optional(u"[::1]:6252"_s);
        QTest::newRow(":::") << std::optional(u":::6252"_s) << true << std::optional(u"[::1]:6252"_s);
        QTest::newRow("[::]") << std::optional(u"[::]:6252"_s) << true << std::optional(u"[::1]:6252"_s);
        QTest::newRow("localhost") << std::optional(u"localhost:6252"_s) << true << std::optional(u"127.0.0.1:6252"_s);
        QTest::newRow("bare port") << std::optional(u"6252"_s) << true << std::optional(u"127.0.0.1:6252"_s);
        QTest::newRow("192.168.1.5") << std::optional(u"192.168.1.5:6252"_s) << true << none;
        QTest::newRow(":6252, empty host") << std::optional(u":6252"_s) << true << none;
        QTest::newRow("port out of range") << std::optional(u"127.0.0.1:70000"_s) << true << none;
        QTest::newRow("no http-listen") << none << true << none;
        QTest::newRow("core stopped") << std::optional(u"127.0.0.1:6252"_s) << false << none;
    }

    // Computed for the profile the running core runs; the active one counts only without it.
    void downloadProxy()
    {
        QFETCH(std::optional<QString>, httpListen);
        QFETCH(bool, running);
        QFETCH(std::optional<QString>, proxy);
        ConfigSummary runningSummary;
        runningSummary.httpListen = httpListen;
        ConfigSummary active;
        active.httpListen = u"127.0.0.1:9999"_s;
        // The active summary's port 9999 appears in no expected row, so every result here comes
        // from the running summary.
        const QHash<QString, QString> environment = CoreTool::downloadEnvironment(running, runningSummary, active);
        // At most one variable is ever set, so the size check plus the value check pin down the
        // whole hash.
        QCOMPARE(environment.size(), proxy ? 1 : 0);
        QCOMPARE(environment.contains(u"PALVEX_DOWNLOAD_PROXY"_s)
                ? std::optional(environment.value(u"PALVEX_DOWNLOAD_PROXY"_s))
                : std::nullopt,
            proxy);
    }

    // Through Core: the tool runs as given, with the variable while the core runs.
    void runDownloadToolThroughCore()
    {
        // The temporary home holds the profile under its data directory, and the settings point
        // configPath at it.
        TestSupport::TempHome home;
        CoreFakes fakes;
        fakes.paths = AppPaths::fromEnvironment();
        const auto defaults = Defaults::inMemory();
        const QString profile = home.dataHome() + u"/Palvex/profiles/Test.conf"_s;
        TestSupport::writeFile(profile, "[General]\nhttp-listen = 0.0.0.0:7001\n");
        defaults->setString(SettingsKeys::configPath.name, profile);
        Core core(*defaults, std::nullopt, std::nullopt, false, fakes.services());
        // The fake runner's fallback answer, status 3 with out, lets the first check see the
        // result passed back unchanged.
        fakes.tools->fallback = ToolResult { 3, u"out\n"_s };

        const ToolResult stopped = QCoro::waitFor(core.config().runDownloadTool(u"/bin/palvex"_s, { u"check"_s, u"f"_s }, std::nullopt));
        QCOMPARE(stopped, (ToolResult { 3, u"out\n"_s }));
        // The core is stopped, so no proxy variable goes to the tool.
        QVERIFY(fakes.tools->calls.last().environment.isEmpty());

        CoreStateInjector inject(core);
        // Marks the core running without starting a process, so the next call gets the variable.
        inject.setState(Core::State::running());
        QCoro::waitFor(core.config().runDownloadTool(u"/bin/palvex"_s, { u"check"_s, u"f"_s }, std::chrono::milliseconds(5)));
        QCOMPARE(fakes.tools->calls.last().environment,
            (QHash<QString, QString> { { u"PALVEX_DOWNLOAD_PROXY"_s, u"127.0.0.1:7001"_s } }));
        // The 5ms timeout and the arguments reach the runner as given.
        QCOMPARE(fakes.tools->calls.last().timeout, std::optional(std::chrono::milliseconds(5)));
        QCOMPARE(fakes.tools->calls.last().arguments, (QStringList { u"check"_s, u"f"_s }));
    }

    // The argument lists as the reference core takes them: links and sources on standard input, the
    // result on standard output alone.
    void referenceCoreTakesTheArguments()
    {
        TestSupport::TempHome home;
        const QString core = TestSupport::referenceCorePath();
        // Runs the reference core binary for real, writing the given bytes to its standard input.
        ProcessToolRunner runner;
        const QString profile = home.path() + u"/Base.conf"_s;
        TestSupport::writeFile(profile, "[General]\nhttp-listen = 127.0.0.1:7001\n\n[Rule]\nFINAL,DIRECT\n");

        const ToolResult converted = QCoro::waitFor(
            runner.run(core, CoreTool::convert(), {}, std::chrono::milliseconds(30000), QByteArray("http://proxy.example#Web\n")));
        // The link went in on standard input, and the converted proxy line is the whole of the
        // trimmed output.
        QCOMPARE(converted.status, 0);
        QCOMPARE(converted.standardOutput.trimmed(), u"Web = http, proxy.example, 80"_s);

        const QString source = home.path() + u"/source.conf"_s;
        TestSupport::writeFile(source, "[Proxy]\nHK 01 = http, 127.0.0.1, 3128\n");
        // The source is sent as a fully encoded file URL plus a newline; the output carries a
        // subscription section naming Mine.
        const ToolResult imported = QCoro::waitFor(runner.run(core, CoreTool::importProfile(profile, u"Mine"_s), {},
            std::chrono::milliseconds(120000), QUrl::fromLocalFile(source).toString(QUrl::FullyEncoded).toUtf8() + "\n"));
        QCOMPARE(imported.status, 0);
        QVERIFY(imported.standardOutput.contains(u"[Subscription]"_s));
        QVERIFY(imported.standardOutput.contains(u"Mine"_s));

        const QString check = home.path() + u"/.palvex-check-X.conf"_s;
        TestSupport::writeFile(check, "[Rule]\nFINAL,Nowhere\n");
        const ToolResult refused = QCoro::waitFor(runner.run(core, CoreTool::check(check), {}, std::chrono::milliseconds(30000)));
        QCOMPARE(refused.status, 1);
        QVERIFY(CoreTool::failureText(refused.output, true).startsWith(u"line 2"_s));

        const QString archive = home.path() + u"/Palvex-diag-1-abcdef.zip"_s;
        const ToolResult exported = QCoro::waitFor(
            runner.run(core, CoreTool::diagExport(archive, profile), {}, std::chrono::milliseconds(180000)));
        // diag export must leave a file at the archive path it was given.
        QCOMPARE(exported.status, 0);
        QVERIFY(QFileInfo(archive).isFile());
    }

    void arguments()
    {
        // check adds --no-fetch unless its second argument is true.
        QCOMPARE(CoreTool::check(u"/p/.palvex-check-X.conf"_s),
            (QStringList { u"check"_s, u"--no-fetch"_s, u"/p/.palvex-check-X.conf"_s }));
        QCOMPARE(CoreTool::check(u"/p/.palvex-check-X.conf"_s, true), (QStringList { u"check"_s, u"/p/.palvex-check-X.conf"_s }));
        QCOMPARE(CoreTool::catalog(u"/p/a.conf"_s), (QStringList { u"catalog"_s, u"/p/a.conf"_s }));
        QCOMPARE(CoreTool::refreshCatalog(u"/p/a.conf"_s), (QStringList { u"catalog"_s, u"/p/a.conf"_s, u"--refresh"_s }));
        // The - in these lists stands for standard input.
        QCOMPARE(CoreTool::convert(), (QStringList { u"convert"_s, u"-"_s }));
        QCOMPARE(CoreTool::importProfile(u"/p/a.conf"_s, std::nullopt),
            (QStringList { u"import-profile"_s, u"-"_s, u"/p/a.conf"_s }));
        QCOMPARE(CoreTool::importProfile(u"/p/a.conf"_s, u"Sub"_s),
            (QStringList { u"import-profile"_s, u"-"_s, u"/p/a.conf"_s, u"Sub"_s }));
        // With no profile, diag export gets only the archive path.
        QCOMPARE(CoreTool::diagExport(u"/l/d.zip"_s, std::nullopt), (QStringList { u"diag"_s, u"export"_s, u"/l/d.zip"_s }));
        // With true, failureText drops each line's error: prefix, the trailing spaces and the
        // final newline; with false, only the trailing newline goes.
        QCOMPARE(CoreTool::failureText(u"error: line 3: bad\nerror: x \n"_s, true), u"line 3: bad\nx"_s);
        QCOMPARE(CoreTool::failureText(u"error: kept\n"_s, false), u"error: kept"_s);
    }
};

PALVEX_TEST_GUILESS_MAIN(CoreToolTest)
#include "tst_coretool.moc"
