/*
 * Tests ProcessToolRunner, which launches a program with arguments, an environment overlay, an
 * optional time-out and optional standard input. It returns a ToolResult with the status, with
 * stdout and stderr merged in arrival order, and with stdout alone as text and as bytes. runSync
 * and shell wait on the coroutine so each case reads like a blocking call. The statuses
 * launchFailed and timedOut mark a tool that could not start or was stopped.
 */
#include "Platform/ToolRunner.h"

#include "TestSupport.h"

#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

ToolResult runSync(ToolRunner &runner, const QString &program, const QStringList &arguments,
    const QHash<QString, QString> &environment = {}, std::optional<std::chrono::milliseconds> timeout = {})
{
    // QCoro::waitFor runs an event loop until the task finishes and hands back its result.
    return QCoro::waitFor(runner.run(program, arguments, environment, timeout));
}

ToolResult shell(ToolRunner &runner, const QString &script, std::optional<std::chrono::milliseconds> timeout = {})
{
    // Runs the script via /bin/sh -c, with no environment overlay.
    return runSync(runner, u"/bin/sh"_s, { u"-c"_s, script }, {}, timeout);
}

} // namespace

class ToolRunnerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void statusAndMergedOutput_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("standardOutput");
        // The sleeps separate the writes so the merged order is fixed; the trailing spaces show
        // that nothing is trimmed.
        QTest::newRow("both channels in order, untrimmed")
            << u"echo out; sleep 0.05; echo err >&2; sleep 0.05; printf ' tail '; exit 3"_s << 3
            << u"out\nerr\n tail "_s << u"out\n tail "_s;
        QTest::newRow("standard error only") << u"echo only-err >&2"_s << 0 << u"only-err\n"_s << QString();
        QTest::newRow("nothing written") << u"exit 0"_s << 0 << QString() << QString();
        // The byte 0xFF is not UTF-8 and comes out as U+FFFD in both text fields.
        QTest::newRow("invalid UTF-8 replaced") << u"printf 'a\\377b'"_s << 0 << u"a\uFFFDb"_s << u"a\uFFFDb"_s;
        // After a signal death the status is the signal's number.
        QTest::newRow("killed by a signal") << u"kill -KILL $$"_s << 9 << QString() << QString();
        // Standard input is empty, so cat sees end of file at once instead of waiting on a
        // terminal.
        QTest::newRow("stdin is empty, never the terminal") << u"cat; echo done"_s << 0 << u"done\n"_s << u"done\n"_s;
    }
    void statusAndMergedOutput()
    {
        QFETCH(QString, script);
        QFETCH(int, status);
        QFETCH(QString, output);
        QFETCH(QString, standardOutput);
        ProcessToolRunner runner;
        const ToolResult result = shell(runner, script);
        QCOMPARE(result.status, status);
        QCOMPARE(result.output, output);
        QCOMPARE(result.standardOutput, standardOutput);
        // standardOutputBytes holds the raw bytes, which decode to the same text in every row.
        QCOMPARE(QString::fromUtf8(result.standardOutputBytes), standardOutput);
    }

    // The given input reaches the tool's standard input, which then ends; larger than a pipe holds.
    void inputOnStandardInput()
    {
        ProcessToolRunner runner;
        // The 200000 bytes after the first line exceed what a pipe holds, so the input must be
        // written while the tool reads; wc counts only those bytes, since read consumed the line.
        const QByteArray input = QByteArray("secret-link\n") + QByteArray(200000, 'x');
        const ToolResult result = QCoro::waitFor(
            runner.run(u"/bin/sh"_s, { u"-c"_s, u"read -r line; echo \"$line\"; wc -c"_s }, {}, std::nullopt, input));
        QCOMPARE(result.status, 0);
        QCOMPARE(result.standardOutput, u"secret-link\n200000\n"_s);
    }

    void environmentIsLaidOverOwn()
    {
        TestSupport::ScopedEnv inherited("PALVEX_TOOL_INHERITED", "kept");
        TestSupport::ScopedEnv replaced("PALVEX_TOOL_REPLACED", "old");
        ProcessToolRunner runner;
        const ToolResult result = runSync(runner, u"/bin/sh"_s,
            { u"-c"_s, u"echo $PALVEX_TOOL_INHERITED $PALVEX_TOOL_REPLACED $PALVEX_TOOL_NEW"_s },
            { { u"PALVEX_TOOL_REPLACED"_s, u"new"_s }, { u"PALVEX_TOOL_NEW"_s, u"added"_s } });
        // The overlay replaces one inherited variable and adds another, while the rest of the
        // parent's environment stays.
        QCOMPARE(result.output, u"kept new added\n"_s);
    }

    void launchFailure()
    {
        ProcessToolRunner runner;
        // A missing program, like a file without execute permission below, gives launchFailed with
        // some explanation in output.
        const ToolResult missing = runSync(runner, u"/nonexistent/tool"_s, {}, {}, 5s);
        QCOMPARE(missing.status, ToolRunner::launchFailed);
        QVERIFY(!missing.output.isEmpty());

        TestSupport::TempHome home;
        const QString notExecutable = home.path() + u"/plain.txt"_s;
        TestSupport::writeFile(notExecutable, "data");
        const ToolResult plain = runSync(runner, notExecutable, {});
        QCOMPARE(plain.status, ToolRunner::launchFailed);
        QVERIFY(!plain.output.isEmpty());
    }

    void finishedBeforeDeadlineKeepsOwnResult()
    {
        ProcessToolRunner runner;
        // A generous deadline does not alter a tool that exits first.
        const ToolResult result = shell(runner, u"echo fast; exit 7"_s, 60s);
        QCOMPARE(result.status, 7);
        QCOMPARE(result.output, u"fast\n"_s);
    }

    void timeoutStopsTheTool_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<qint64>("timeoutMs");
        // The partial output is dropped once the time-out fires.
        QTest::newRow("ends on SIGTERM, output discarded") << u"echo partial; exec sleep 30"_s << qint64(50);
        // Ignoring SIGTERM survives exec, so the tool has to be killed after the grace period.
        QTest::newRow("ignores SIGTERM") << u"trap '' TERM; echo partial; exec sleep 30"_s << qint64(50);
        // Zero and negative time-outs are raised to minimumTimeout, so the tool still starts and
        // is stopped as timed out.
        QTest::newRow("zero time-out still waits the minimum") << u"exec sleep 30"_s << qint64(0);
        QTest::newRow("negative time-out") << u"exec sleep 30"_s << qint64(-5);
    }
    void timeoutStopsTheTool()
    {
        QFETCH(QString, script);
        QFETCH(qint64, timeoutMs);
        // A 20 ms floor and 100 ms between SIGTERM and the kill keep these cases fast.
        ProcessToolRunner runner({ .minimumTimeout = 20ms, .killGrace = 100ms });
        const ToolResult result = shell(runner, script, std::chrono::milliseconds(timeoutMs));
        QCOMPARE(result.status, ToolRunner::timedOut);
        // A timed-out run reports a fixed message in place of whatever the tool wrote.
        QCOMPARE(result.output, u"操作超时，已停止配置检查，请检查订阅或规则集是否可访问后重试"_s);
    }
};

PALVEX_TEST_GUILESS_MAIN(ToolRunnerTest)
#include "tst_toolrunner.moc"
