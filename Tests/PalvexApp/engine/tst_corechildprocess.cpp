#include "engine/CoreProcess.h"

#include "TestSupport.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/prctl.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Collects a child's output and exit in the order they were announced.
struct Watcher {
    QStringList events;
    QString text;
    std::optional<int> code;

    explicit Watcher(CoreProcess &process)
    {
        QObject::connect(&process, &CoreProcess::output, [this](const QString &chunk) {
            text += chunk;
            events.append(u"output"_s);
        });
        QObject::connect(&process, &CoreProcess::exited, [this](int status) {
            code = status;
            events.append(u"exited"_s);
        });
    }
};

QString shell() { return u"/bin/sh"_s; }

// The profile the holder program runs its core with; set only in the holder's environment.
constexpr const char *holdCoreVariable = "PALVEX_TST_HOLD_CORE";

bool answers(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(u"127.0.0.1"_s, port);
    return socket.waitForConnected(1000);
}

} // namespace

class CoreChildProcessTest : public QObject {
    Q_OBJECT

public:
    // Holder mode: this program, started by the test below, launches a real core through the
    // application's launch code and waits to be killed. Never returns in that mode.
    static void initMain()
    {
        const QByteArray profile = qgetenv(holdCoreVariable);
        if (profile.isEmpty())
            return;
        ::prctl(PR_SET_PDEATHSIG, SIGKILL); // no holder outlives the test
        int argc = 1;
        char name[] = "holder";
        char *argv[] = { name, nullptr };
        QCoreApplication app(argc, argv);
        CoreProcess core;
        if (const std::optional<QString> failure
            = core.launch(TestSupport::referenceCorePath(), { u"run"_s, QString::fromUtf8(profile) })) {
            std::fprintf(stderr, "%s\n", qPrintable(*failure));
            std::_Exit(2);
        }
        std::printf("%lld\n", core.pid());
        std::fflush(stdout);
        QTimer::singleShot(60s, &app, &QCoreApplication::quit);
        app.exec();
        std::_Exit(0);
    }

private Q_SLOTS:
    // An application killed outright takes its core along: the core's listeners close.
    void coreEndsWithAKilledParent()
    {
        const TestSupport::TempHome home;
        const quint16 api = TestSupport::freeLoopbackPort();
        const quint16 http = TestSupport::freeLoopbackPort();
        const QString profile = home.path() + u"/profile.conf"_s;
        TestSupport::writeFile(profile,
            "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(api) + "\nhttp-listen = 127.0.0.1:"
                + QByteArray::number(http) + "\n\n[Rule]\nFINAL,DIRECT\n");
        QProcess holder;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(holdCoreVariable), profile);
        holder.setProcessEnvironment(environment);
        holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        holder.start(QCoreApplication::applicationFilePath(), { u"tst_corechildprocess"_s });
        QVERIFY(holder.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(holder.canReadLine() || holder.state() == QProcess::NotRunning, 15000);
        const qint64 core = holder.readLine().trimmed().toLongLong();
        QVERIFY(core > 0);
        QTRY_VERIFY_WITH_TIMEOUT(answers(api) && answers(http), 15000);

        QVERIFY(::kill(pid_t(holder.processId()), SIGKILL) == 0);
        QVERIFY(holder.waitForFinished(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!answers(api) && !answers(http), 5000);
    }

    void mergedOutputThenExitStatus()
    {
        CoreProcess process;
        Watcher watcher(process);
        // A character split across two writes, stderr between stdout lines, a last line without LF.
        const QString script = uR"(printf 'out \344\270'; sleep 0.05; printf '\255\n'; echo err >&2; printf 'tail'; exit 3)"_s;
        QCOMPARE(process.launch(shell(), { u"-c"_s, script }), std::nullopt);
        QVERIFY(process.pid() > 0);
        QTRY_VERIFY(watcher.code.has_value());
        QCOMPARE(*watcher.code, 3);
        QCOMPARE(watcher.text, u"out 中\nerr\ntail"_s);
        QCOMPARE(watcher.events.last(), u"exited"_s);
        QVERIFY(!process.isRunning());
    }

    void launchFailureIsReported()
    {
        CoreProcess process;
        const std::optional<QString> error = process.launch(u"/nonexistent/palvex"_s, { u"run"_s });
        QVERIFY(error.has_value());
        QVERIFY(!error->isEmpty());
        QVERIFY(!process.isRunning());
    }

    void signalsEndTheChild_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("code");
        QTest::newRow("interrupt") << SIGINT << SIGINT;
        QTest::newRow("terminate") << SIGTERM << SIGTERM;
        QTest::newRow("kill") << SIGKILL << SIGKILL;
    }

    void signalsEndTheChild()
    {
        QFETCH(int, signal);
        QFETCH(int, code);
        CoreProcess process;
        Watcher watcher(process);
        // exec: the shell must not outlive the signal as a parent of sleep.
        QCOMPARE(process.launch(shell(), { u"-c"_s, u"echo ready; exec sleep 30"_s }), std::nullopt);
        QTRY_COMPARE(watcher.text, u"ready\n"_s);
        if (signal == SIGINT)
            QVERIFY(process.interrupt());
        else if (signal == SIGTERM)
            process.terminate();
        else
            process.kill();
        QTRY_VERIFY(watcher.code.has_value());
        // After a death by signal the status is the signal's number.
        QCOMPARE(*watcher.code, code);
        QVERIFY(!process.interrupt());
    }

    void blockingWaitNeedsNoEventLoop()
    {
        CoreProcess process;
        Watcher watcher(process);
        QCOMPARE(process.launch(shell(), { u"-c"_s, u"trap '' INT; echo x; exec sleep 30"_s }), std::nullopt);
        // The shell sets its trap before the echo: interrupt only once the line arrived, or a
        // loaded machine lets SIGINT land before the trap.
        QTRY_COMPARE(watcher.text, u"x\n"_s);
        QVERIFY(process.waitForExit(50ms) == false); // still running
        QVERIFY(process.interrupt());
        QVERIFY(!process.waitForExit(200ms)); // SIGINT ignored
        process.terminate();
        QVERIFY(process.waitForExit(5s));
        // The exit was announced from inside the wait, after the output.
        QCOMPARE(watcher.code, std::optional(SIGTERM));
        QCOMPARE(watcher.text, u"x\n"_s);
        QCOMPARE(watcher.events.last(), u"exited"_s);
        QVERIFY(process.waitForExit(0ms));
    }
};

PALVEX_TEST_GUILESS_MAIN(CoreChildProcessTest)
#include "tst_corechildprocess.moc"
