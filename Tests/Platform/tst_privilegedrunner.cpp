#include "Platform/PrivilegedRunner.h"

#include "PlatformFakes.h"

#include "api/FriendlyError.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class PrivilegedRunnerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void interpret_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text"); // the output on success, else the message
        // On success the output passes through untouched; the failure rows expect the output
        // trimmed, or a fixed message in its place.
        QTest::newRow("success keeps output untrimmed") << 0 << u" done \n"_s << true << u" done \n"_s;
        // Status 126 with the dismissed-request text becomes Cancelled; 126 with any other text is
        // the command's own status and keeps its trimmed words.
        QTest::newRow("dismissed dialog") << 126 << u"Error executing command as another user: Request dismissed\n"_s << false
                                          << u"Cancelled"_s;
        QTest::newRow("the command's own 126") << 126 << u"install: helper: Permission denied\n"_s << false
                                               << u"install: helper: Permission denied"_s;
        QTest::newRow("not authorised: trimmed output")
            << 127 << u"\nError executing command as another user: Not authorized\n"_s << false
            << u"Error executing command as another user: Not authorized"_s;
        QTest::newRow("command failed") << 1 << u"kill: (99999) - No such process\n"_s << false
                                        << u"kill: (99999) - No such process"_s;
        QTest::newRow("failure without output") << 1 << QString() << false << QString();
        // Only the polkit authority failure at 127 is replaced by noAuthorityMessage, so the
        // socket's "No such file" words never reach the message; another 127 keeps the command's
        // text.
        QTest::newRow("no polkit authority answers: said so, without the socket's words")
            << 127 << u"Error getting authority: Error initializing authority: Could not connect: No such file or directory\n"_s
            << false << PrivilegedRunner::noAuthorityMessage;
        QTest::newRow("the command's own 127 keeps its words")
            << 127 << u"sh: 1: palvex-setup: not found\n"_s << false << u"sh: 1: palvex-setup: not found"_s;
        // A launch failure keeps the launcher's output as the message.
        QTest::newRow("pkexec missing") << ToolRunner::launchFailed << u"execve: No such file or directory"_s
                                        << false << u"execve: No such file or directory"_s;
    }
    void interpret()
    {
        QFETCH(int, status);
        QFETCH(QString, output);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        // interpret is called directly on a ToolResult built from status and output, with no
        // process involved.
        const ServiceResult<QString> result = PkexecRunner::interpret({ status, output });
        QCOMPARE(result.ok(), ok);
        QCOMPARE(ok ? result.value() : result.error().message, text);
    }

    // A stand-in pkexec, run for real: what the system proxy switch then shows. pkexec's own failure
    // to reach polkit is not a missing file; a file the command misses still is.
    void switchHeadline_data()
    {
        QTest::addColumn<QByteArray>("pkexec");
        QTest::addColumn<bool>("fileNotFound");
        QTest::newRow("no polkit authority on the system bus")
            << QByteArray("echo 'Error getting authority: Error initializing authority: Could not connect: "
                          "No such file or directory' >&2\nexit 127\n")
            << false;
        QTest::newRow("the command misses the profile") << QByteArray("exec \"$@\"\n") << true;
    }
    void switchHeadline()
    {
        QFETCH(QByteArray, pkexec);
        QFETCH(bool, fileNotFound);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile standIn(dir.filePath(u"pkexec"_s));
        QVERIFY(standIn.open(QIODevice::WriteOnly));
        standIn.write("#!/bin/sh\n" + pkexec);
        standIn.close();
        // The script gets a sh shebang and owner execute permission so the runner can launch it as
        // a program.
        QVERIFY(standIn.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ProcessToolRunner tools;
        PkexecRunner runner(tools, standIn.fileName());
        const ServiceResult<QString> result
            = QCoro::waitFor(runner.run({ u"/bin/cat"_s, dir.filePath(u"missing/Default.conf"_s) }));
        QVERIFY(!result.ok());
        // The switch's failure as it reaches the friendly explanation (its "not switched" prefix).
        const FriendlyError shown = FriendlyError::explain(u"代理模式没有切换："_s + result.error().message);
        // Only the pass-through row may get the file-not-found headline; on a mismatch the
        // headline and raw message are printed.
        QVERIFY2((shown.headline == u"找不到文件"_s) == fileNotFound, qPrintable(shown.headline + u" / "_s + result.error().message));
        if (!fileNotFound) {
            // The authority row's message must be the fixed text, free of the words that would
            // match the file-not-found explanation.
            QCOMPARE(result.error().message, PrivilegedRunner::noAuthorityMessage);
            QVERIFY(!result.error().message.contains(u"No such file"_s, Qt::CaseInsensitive));
        }
    }

    void runsArgvThroughPkexecWithoutTimeout()
    {
        FakeToolRunner tools;
        // Every call the fake receives answers status 0 with output "ok".
        tools.fallback = { 0, u"ok"_s };
        PkexecRunner runner(tools);
        const auto result = QCoro::waitFor(runner.run({ u"/bin/kill"_s, u"-INT"_s, u"1234"_s }));
        QVERIFY(result.ok());
        QCOMPARE(tools.calls.size(), 1);
        // With the default path the program is /usr/bin/pkexec and the whole argv, its first
        // element included, follows as arguments, with no timeout passed.
        QCOMPARE(tools.calls[0].program, u"/usr/bin/pkexec"_s);
        QCOMPARE(tools.calls[0].arguments, QStringList({ u"/bin/kill"_s, u"-INT"_s, u"1234"_s }));
        QVERIFY(!tools.calls[0].timeout.has_value());
    }

    void rootRunsTheCommandItself()
    {
        FakeToolRunner tools;
        tools.fallback = { 0, u"ok"_s };
        // The third argument set to true makes argv[0] the program and the rest its arguments,
        // with no pkexec in between.
        PkexecRunner runner(tools, u"/usr/bin/pkexec"_s, true);
        const auto result = QCoro::waitFor(runner.run({ u"/bin/sh"_s, u"-c"_s, u"true"_s }));
        QVERIFY(result.ok());
        QCOMPARE(tools.calls.size(), 1);
        QCOMPARE(tools.calls[0].program, u"/bin/sh"_s);
        QCOMPARE(tools.calls[0].arguments, QStringList({ u"-c"_s, u"true"_s }));
        QVERIFY(!tools.calls[0].timeout.has_value());
    }

    void refusesRelativeOrEmptyCommands()
    {
        FakeToolRunner tools;
        PkexecRunner runner(tools);
        // A relative program name and an empty argv both fail before anything is launched, as the
        // empty call list confirms.
        QVERIFY(!QCoro::waitFor(runner.run({ u"kill"_s, u"-INT"_s, u"1"_s })).ok());
        QVERIFY(!QCoro::waitFor(runner.run({})).ok());
        QVERIFY(tools.calls.isEmpty());
    }
};

PALVEX_TEST_GUILESS_MAIN(PrivilegedRunnerTest)
#include "tst_privilegedrunner.moc"
