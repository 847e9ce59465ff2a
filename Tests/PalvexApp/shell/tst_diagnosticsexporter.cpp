// The diagnostics exporter against the real reference core: through the control API while it
// runs (and the command line when the API answers 404), through the command line otherwise, the
// refusals, and handing the archive to the user.
#include "CoreHarness.h"
#include "TestSupport.h"

#include "shell/DiagnosticsExporter.h"

#include "api/APIError.h"

#include "Platform/FileOps.h"
#include "Platform/FileReveal.h"
#include "Platform/ToolRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <qcoro/qcorosignal.h>

#include <csignal>

#include <sys/stat.h>
#include <sys/statfs.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The real runner, recording what it was asked to run.
class RecordingRunner final : public ToolRunner {
public:
    // The argument list of each run, in call order; the program path is not recorded. Tests count
    // these to tell whether the command-line path was taken.
    QList<QStringList> calls;

    // Passes every parameter to a ProcessToolRunner and returns its result unchanged, so the
    // reference core really runs and really writes the archive.
    QCoro::Task<ToolResult> run(QString program, QStringList arguments, QHash<QString, QString> environment,
        std::optional<std::chrono::milliseconds> timeout, std::optional<QByteArray> input) override
    {
        calls.append(arguments);
        ToolResult result = co_await m_real.run(program, arguments, environment, timeout, input);
        co_return result;
    }

private:
    ProcessToolRunner m_real;
};

// Records the paths it was asked to reveal instead of showing them, so tests can check which
// archive the user would have been pointed to.
class RecordingReveal final : public FileReveal {
public:
    QStringList revealed;
    void reveal(const QString &path) override { revealed.append(path); }
};

// Returns the permission bits of path masked with 0777, or -1 when stat fails. For example, a file
// readable and writable by its owner only gives 0600.
int modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

// Writes a /bin/sh script named fake-core with the given body and makes it executable by its
// owner, so the exporter can run it as the core binary. commandLineFailures uses it to produce
// exit codes, stderr text or a hang.
QString script(const QString &directory, const QByteArray &body)
{
    const QString path = directory + u"/fake-core"_s;
    TestSupport::writeFile(path, "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Starts an export and blocks in an event loop until its task finishes, then returns the state the
// exporter ended in.
DiagnosticsExportState run(DiagnosticsExporter &exporter, std::optional<APIClient> api,
    std::optional<QString> binary, const QString &config)
{
    QCoro::waitFor(exporter.exportArchive(std::move(api), std::move(binary), config));
    return exporter.state();
}

// Palvex-diag-, then a UTC time with hyphens where the time colons would be, then Z, six uppercase
// hex digits and .zip.
const QRegularExpression namePattern(u"^Palvex-diag-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\dZ-[0-9A-F]{6}\\.zip$"_s);

} // namespace

class TestDiagnosticsExporter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Most tests run the reference core, so the whole case stops here when it has not been built.
    void initTestCase()
    {
        QVERIFY2(QFileInfo(TestSupport::referenceCorePath()).isExecutable(), "build the palvex target first");
    }

    void commandLineWhileStopped_data()
    {
        QTest::addColumn<bool>("profilePresent");
        QTest::newRow("with the profile") << true;
        QTest::newRow("profile missing") << false;
    }
    // With no API client, the exporter runs the core's diag export command exactly once. The
    // argument count is 4 when the profile file exists and 3 when it is missing, so the profile
    // argument is passed only for an existing file.
    void commandLineWhileStopped()
    {
        QFETCH(bool, profilePresent);
        TestSupport::TempHome home;
        const QString logs = home.stateHome() + u"/Palvex/logs"_s;
        const QString profile = home.path() + u"/Work.conf"_s;
        if (profilePresent)
            TestSupport::writeFile(profile, CoreHarness::standardProfile() + "\n# password = hunter2\n");
        auto runner = std::make_shared<RecordingRunner>();
        DiagnosticsExporter exporter(logs, runner);
        QSignalSpy changes(&exporter, &DiagnosticsExporter::stateChanged);

        const DiagnosticsExportState state = run(exporter, std::nullopt, TestSupport::referenceCorePath(), profile);
        QCOMPARE(state.kind, DiagnosticsExportState::Kind::exported);
        QCOMPARE(changes.count(), 2); // exporting, exported
        QCOMPARE(runner->calls.size(), 1);
        const QStringList arguments = runner->calls.constFirst();
        QCOMPARE(arguments.size(), profilePresent ? 4 : 3);
        QCOMPARE(arguments.mid(0, 2), (QStringList { u"diag"_s, u"export"_s }));
        // The third argument is the output path, and the exported state reports that same path.
        QCOMPARE(arguments.at(2), state.value);
        QCOMPARE(QFileInfo(state.value).absolutePath(), logs);
        QVERIFY2(namePattern.match(QFileInfo(state.value).fileName()).hasMatch(), qPrintable(state.value));
        QFile archive(state.value);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        QVERIFY(archive.read(2) == "PK");
        // The archive is readable and writable by its owner only.
        QCOMPARE(modeOf(state.value), 0600);
    }

    // Each row sets the status the core's diagnostics endpoint answers with. A 404 makes the
    // exporter fall back to one command-line run, while a 500 is reported as a failure with no
    // fallback.
    void runningCoreAnswers_data()
    {
        QTest::addColumn<QString>("httpStatus");
        QTest::addColumn<int>("commandLineRuns");
        QTest::addColumn<bool>("exported");
        QTest::newRow("through the API") << QString() << 0 << true;
        QTest::newRow("404 falls back to the command line") << u"diag=404"_s << 1 << true;
        QTest::newRow("500 fails without the command line") << u"diag=500"_s << 0 << false;
    }
    void runningCoreAnswers()
    {
        QFETCH(QString, httpStatus);
        QFETCH(int, commandLineRuns);
        QFETCH(bool, exported);
        CoreHarness::Core core;
        core.writeProfile(CoreHarness::standardProfile());
        core.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        // An empty status leaves the hook variable unset, so the API answers normally and no
        // command line runs.
        if (!httpStatus.isEmpty())
            core.setEnv(u"PALVEX_TEST_HTTP_STATUS"_s, httpStatus);
        QVERIFY2(core.start(), QByteArray(core.stdoutText() + core.stderrText()).constData());
        const std::optional<APIClient> api = APIClient::make(core.apiPort());
        QVERIFY(api);

        const QString logs = core.home().stateHome() + u"/Palvex/logs"_s;
        auto runner = std::make_shared<RecordingRunner>();
        DiagnosticsExporter exporter(logs, runner);
        const DiagnosticsExportState state = run(exporter, api, TestSupport::referenceCorePath(), core.profilePath());
        QCOMPARE(runner->calls.size(), commandLineRuns);
        if (exported) {
            QCOMPARE(state.kind, DiagnosticsExportState::Kind::exported);
            QVERIFY(QFileInfo(state.value).isFile());
            QCOMPARE(QFileInfo(state.value).absolutePath(), logs);
        } else {
            QCOMPARE(state.kind, DiagnosticsExportState::Kind::failed);
            // The failure carries a real cause, not the generic unreadable text.
            QVERIFY(!state.value.isEmpty());
            QVERIFY(state.value != DiagnosticsTexts::unreadable);
        }
    }

    // The core is killed while its export is under way: the call gets no reply and no archive is
    // written, so the export failed, with the cause; nothing claims an archive, and the command line
    // is not tried in its place.
    void coreKilledDuringTheExport()
    {
        CoreHarness::Core core;
        core.writeProfile(CoreHarness::standardProfile());
        core.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        // Delays the diagnostics reply by 30000 ms, so the request is still pending when the core
        // is killed.
        core.setEnv(u"PALVEX_TEST_DELAY"_s, u"diag=30000"_s);
        QVERIFY2(core.start(), QByteArray(core.stdoutText() + core.stderrText()).constData());
        const std::optional<APIClient> api = APIClient::make(core.apiPort());
        QVERIFY(api);

        const QString logs = core.home().stateHome() + u"/Palvex/logs"_s;
        auto runner = std::make_shared<RecordingRunner>();
        DiagnosticsExporter exporter(logs, runner);
        bool presented = false;
        exporter.setPresent([&presented](QString archive) -> QCoro::Task<QString> {
            presented = true;
            co_return archive;
        });
        QCoro::Task<> task = exporter.exportArchive(api, TestSupport::referenceCorePath(), core.profilePath());
        // The state is already exporting when exportArchive hands back its task, before any reply
        // arrives.
        QCOMPARE(exporter.state().kind, DiagnosticsExportState::Kind::exporting);
        // The request is under way: the log directory exists once the call is made.
        QTRY_VERIFY(QFileInfo(logs).isDir());
        // Gives the request time to reach the core before SIGKILL.
        QTest::qWait(200);
        QCOMPARE(::kill(pid_t(core.pid()), SIGKILL), 0);
        // Allows up to 20 s for the broken connection to end the export, then finishes the task so
        // its coroutine completes within this test.
        QTRY_VERIFY_WITH_TIMEOUT(exporter.state().kind != DiagnosticsExportState::Kind::exporting, 20000);
        QCoro::waitFor(std::move(task));

        const DiagnosticsExportState state = exporter.state();
        QCOMPARE(state.kind, DiagnosticsExportState::Kind::failed);
        QVERIFY2(state.value.startsWith(DiagnosticsTexts::notWrittenPrefix), qPrintable(state.value));
        QVERIFY(state.value.size() > DiagnosticsTexts::notWrittenPrefix.size()); // the cause follows
        QVERIFY(!state.value.contains(DiagnosticsTexts::unreadable));
        QVERIFY(!presented);
        QVERIFY(runner->calls.isEmpty());
        QCOMPARE(QDir(logs).entryList({ u"*.zip"_s }, QDir::Files), QStringList());
    }

    // What the core reports is trusted only for a regular ZIP inside the log directory.
    void replyPathOutsideTheLogDirectory()
    {
        // The core reports an archive path outside the log directory. The exporter fails with
        // invalidDiagnosticsPathMessage, presents nothing, does not try the command line, and does
        // not remove the reported file.
        CoreHarness::Core core;
        core.writeProfile(CoreHarness::standardProfile());
        const QString elsewhere = core.home().path() + u"/elsewhere"_s;
        QDir().mkpath(elsewhere);
        const QString reported = elsewhere + u"/diag.zip"_s;
        core.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        core.setEnv(u"PALVEX_TEST_DIAG_REPLY_PATH"_s, reported);
        QVERIFY2(core.start(), QByteArray(core.stdoutText() + core.stderrText()).constData());

        const QString logs = core.home().stateHome() + u"/Palvex/logs"_s;
        auto runner = std::make_shared<RecordingRunner>();
        DiagnosticsExporter exporter(logs, runner);
        bool presented = false;
        exporter.setPresent([&presented](QString archive) -> QCoro::Task<QString> {
            presented = true;
            co_return archive;
        });
        const DiagnosticsExportState state
            = run(exporter, APIClient::make(core.apiPort()), TestSupport::referenceCorePath(), core.profilePath());
        QCOMPARE(state, DiagnosticsExportState::failed(APIClient::invalidDiagnosticsPathMessage));
        QVERIFY(!presented);
        QVERIFY(runner->calls.isEmpty());
        QVERIFY(QFileInfo(reported).isFile()); // left where the core put it
    }

    // Each row gives a script body and the expected failure. A silent exit gives a message that
    // carries the exit code. Printed text is reported with its surrounding spaces trimmed. A sleep
    // past the timeout gives timedOut. Exit 0 without an archive gives unreadable.
    void commandLineFailures_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("silent exit 3") << QByteArray("exit 3") << u"诊断导出失败（退出码 3）"_s;
        QTest::newRow("printed text") << QByteArray("echo '  cannot write archive  ' >&2; exit 1")
                                      << u"cannot write archive"_s;
        QTest::newRow("hung core") << QByteArray("exec sleep 30") << DiagnosticsTexts::timedOut;
        QTest::newRow("success without a file") << QByteArray("exit 0") << DiagnosticsTexts::unreadable;
    }
    void commandLineFailures()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        TestSupport::TempHome home;
        const QString binary = script(home.path(), body);
        // The 300 ms timeout makes the hung row fail quickly instead of waiting out the 30 s
        // sleep.
        DiagnosticsExporter exporter(home.path() + u"/logs"_s, std::make_shared<ProcessToolRunner>(), 300ms);
        QCOMPARE(run(exporter, std::nullopt, binary, home.path() + u"/none.conf"_s), DiagnosticsExportState::failed(message));
    }

    void noCoreExecutable()
    {
        TestSupport::TempHome home;
        DiagnosticsExporter exporter(home.path() + u"/logs"_s, std::make_shared<ProcessToolRunner>());
        // With neither an API client nor a binary, there is nothing to run, and the failure is
        // noCore.
        QCOMPARE(run(exporter, std::nullopt, std::nullopt, QString()), DiagnosticsExportState::failed(DiagnosticsTexts::noCore));
    }

    // The write step is replaced by one that suspends until gate's object name changes. A second
    // export started meanwhile returns without calling write and leaves the state exporting.
    // Renaming gate lets the first export finish.
    void secondExportWhileOneRunsIsIgnored()
    {
        TestSupport::TempHome home;
        DiagnosticsExporter exporter(home.path() + u"/logs"_s, std::make_shared<ProcessToolRunner>());
        QObject gate;
        int writes = 0;
        exporter.setWrite([&](std::optional<APIClient>, std::optional<QString>, QString, QString output)
                              -> QCoro::Task<QString> {
            ++writes;
            // Suspends here until setObjectName on gate emits objectNameChanged.
            co_await qCoro(&gate, &QObject::objectNameChanged);
            TestSupport::writeFile(output, "PK");
            co_return output;
        });
        auto first = exporter.exportArchive(std::nullopt, std::nullopt, QString());
        QCOMPARE(exporter.state().kind, DiagnosticsExportState::Kind::exporting);
        // This call completes at once because it is ignored while the first export is running.
        QCoro::waitFor(exporter.exportArchive(std::nullopt, std::nullopt, QString()));
        QCOMPARE(writes, 1);
        QCOMPARE(exporter.state().kind, DiagnosticsExportState::Kind::exporting);
        gate.setObjectName(u"go"_s);
        QCoro::waitFor(first);
        QCOMPARE(exporter.state().kind, DiagnosticsExportState::Kind::exported);
        QCOMPARE(writes, 1);
    }

    void archiveName()
    {
        // The seconds are kept, the milliseconds are dropped and the colons become hyphens; the
        // UUID contributes its first six hex digits in uppercase, giving ABCDEF.
        const QString name = DiagnosticsExporter::archiveName(
            QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678), QTimeZone::utc()),
            QUuid(u"{abcdef12-3456-7890-abcd-ef1234567890}"_s));
        QCOMPARE(name, u"Palvex-diag-2026-01-02T03-04-05Z-ABCDEF.zip"_s);
    }

    void present_data()
    {
        // "cancel" leaves target empty, "same" picks the archive's own path, "existing" and "new"
        // pick chosen.zip with and without an old file there, and "shm" picks a directory on
        // another file system.
        QTest::addColumn<QString>("choice"); // "cancel", "same", "existing", "new", "shm"
        QTest::newRow("cancelled") << u"cancel"_s;
        QTest::newRow("the proposed name in place") << u"same"_s;
        QTest::newRow("an existing file") << u"existing"_s;
        QTest::newRow("a new file") << u"new"_s;
        QTest::newRow("another file system") << u"shm"_s;
    }
    void present()
    {
        QFETCH(QString, choice);
        TestSupport::TempHome home;
        const QString logs = home.path() + u"/logs"_s;
        QDir().mkpath(logs);
        const QString archive = logs + u"/Palvex-diag-X.zip"_s;
        TestSupport::writeFile(archive, "PK new");
        QString target;
        std::unique_ptr<QTemporaryDir> shm;
        if (choice == u"same"_s) {
            target = archive;
        } else if (choice == u"existing"_s || choice == u"new"_s) {
            target = home.path() + u"/chosen.zip"_s;
            if (choice == u"existing"_s)
                TestSupport::writeFile(target, "PK old");
        } else if (choice == u"shm"_s) {
            // /dev/shm is used only when its file-system type differs from that of the log
            // directory; otherwise a move across file systems cannot be exercised.
            struct statfs here {}, there {};
            if (::statfs("/dev/shm", &there) != 0 || ::statfs(QFile::encodeName(logs).constData(), &here) != 0
                || here.f_type == there.f_type)
                QSKIP("no second file system at /dev/shm");
            shm = std::make_unique<QTemporaryDir>(u"/dev/shm/palvex-test-XXXXXX"_s);
            target = shm->path() + u"/chosen.zip"_s;
        }
        auto reveal = std::make_shared<RecordingReveal>();
        const DiagnosticsExporter::Present present = DiagnosticsExporter::saveWith(
            [target](QString) -> QCoro::Task<std::optional<QString>> {
                // An empty target plays the cancelled dialog by returning no path.
                if (target.isEmpty())
                    co_return std::nullopt;
                co_return target;
            },
            reveal);
        const QString result = QCoro::waitFor(present(archive));
        // On cancel, the archive stays where it is, is revealed, and is returned.
        if (choice == u"cancel"_s) {
            QCOMPARE(result, archive);
            QCOMPARE(reveal->revealed, QStringList { archive });
            QVERIFY(QFileInfo(archive).isFile());
            return;
        }
        // When a path is chosen, the archive's bytes end up at that path, overwriting any old
        // file, and nothing is revealed.
        QCOMPARE(result, target);
        QVERIFY(reveal->revealed.isEmpty());
        QCOMPARE(TestSupport::readFile(target), QByteArray("PK new"));
        // The original remains only when the chosen path is the original itself.
        QCOMPARE(QFileInfo::exists(archive), choice == u"same"_s);
        // No temporary copy is left beside the target.
        QCOMPARE(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    // The chosen path lies in a directory that does not exist, so the move fails. present throws a
    // FileError, yet still reveals the archive and leaves it in place.
    void failedMoveRevealsTheArchive()
    {
        TestSupport::TempHome home;
        const QString archive = home.path() + u"/Palvex-diag-X.zip"_s;
        TestSupport::writeFile(archive, "PK");
        auto reveal = std::make_shared<RecordingReveal>();
        const DiagnosticsExporter::Present present = DiagnosticsExporter::saveWith(
            [&home](QString) -> QCoro::Task<std::optional<QString>> { co_return home.path() + u"/missing/dir/a.zip"_s; },
            reveal);
        // The failure is caught inside a task: an exception must not leave QCoro::waitFor.
        const bool threw = QCoro::waitFor([&]() -> QCoro::Task<bool> {
            try {
                co_await present(archive);
            } catch (const FileError &error) {
                // Counts as a pass only when the error carries a message.
                co_return !error.message.isEmpty();
            }
            // No exception reached this point, which the test treats as a failure.
            co_return false;
        }());
        QVERIFY(threw);
        QCOMPARE(reveal->revealed, QStringList { archive });
        QVERIFY(QFileInfo(archive).isFile());
    }
};

PALVEX_TEST_GUILESS_MAIN(TestDiagnosticsExporter)
#include "tst_diagnosticsexporter.moc"
