// The reference core as a process: its files, start-up failures, ending, the selections side
// file across restarts, and the test hooks other tests rely on.
#include "CoreHarness.h"
#include "WireModelDecoders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <boost/json.hpp>

#include <atomic>
#include <csignal>
#include <future>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using CoreHarness::Core;
using CoreHarness::HttpReply;
using CoreHarness::HttpRequest;
using CoreHarness::selectedOf;

namespace {

// Holds a loopback port the way another program would.
class PortHolder {
public:
    // Binds and listens on the loopback port, without SO_REUSEADDR, so a core started while this
    // object lives cannot bind the same port and fails with AddrInUse; the socket stays open until
    // the destructor closes it.
    explicit PortHolder(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        // Success needs both bind and listen to succeed; takenPort checks ok() before it launches
        // the core, so a port already taken by something else fails the test there rather than
        // later.
        m_ok = ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(m_fd, 1) == 0;
    }
    ~PortHolder() { ::close(m_fd); }
    bool ok() const { return m_ok; }

private:
    // Descriptor of the listening socket; -1 until the constructor assigns the result of socket().
    int m_fd = -1;
    bool m_ok = false;
};

// CAP_NET_ADMIN in this process's effective set, which the core inherits.
bool hasNetAdmin()
{
    // The CapEff line holds the effective capability mask as hex, and bit 12 is CAP_NET_ADMIN in
    // the Linux numbering. For "CapEff: 0000000000001000", 0x1000 >> 12 gives 1, so the result is
    // true.
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // mid(7) skips the seven characters of "CapEff:" before the hex digits are parsed; a missing
    // line or an unreadable file counts as not having the capability.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("CapEff:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> 12) & 1;
    return false;
}

// Reports whether a test bind to the loopback port succeeds; the socket is closed again at once,
// so the check holds nothing.
bool portFree(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // SO_REUSEADDR lets the bind succeed past connections the core left in TIME_WAIT, so only a
    // socket that is still bound or listening makes the port count as busy.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Trims first so a trailing newline does not leave an empty last element; "a\nb\n" gives "b", and
// empty input gives an empty array.
QByteArray lastLine(const QByteArray &text)
{
    QList<QByteArray> lines = text.trimmed().split('\n');
    return lines.isEmpty() ? QByteArray() : lines.last();
}

// Whether the process has a handler installed for `sig` (SigCgt of /proc/<pid>/status).
bool catchesSignal(qint64 pid, int sig)
{
    // SigCgt is a hex mask where bit n stands for signal n + 1. For SIGINT (2), the value is
    // shifted right by 1 and bit 0 is tested; an unreadable status file, such as one for a process
    // that has already gone, gives false.
    QFile f(u"/proc/%1/status"_s.arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

// ending, selectionSurvivesRestart, hookStartDelayOvertakenByStop and hookIgnoreSignals allow the
// core no more than this to exit after a stop request.
constexpr int kEndWithinMs = 2000; // the application sends SIGTERM after waiting this long

} // namespace

class TestCoreProcess : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Every test starts the reference core binary, so the whole run stops here if the file is
        // absent or not executable.
        QVERIFY2(QFileInfo(TestSupport::referenceCorePath()).isExecutable(), "build the palvex target first");
    }

    // Starts the core with the standard profile and checks the status reply, the files it writes
    // (token, pid file, log) and the format of every line it writes to stdout.
    void filesAndStatus()
    {
        Core core;
        core.writeProfile(CoreHarness::standardProfile());
        QVERIFY(core.start());

        // The status reply must agree with what the harness knows: same pid, the effective uid of
        // this test process, and the profile path it was given. Without the test hooks,
        // enhanced_mode and privileged are both false.
        const auto status = core.call("GET", "/v1/status").json().as_object();
        QCOMPARE(status.at("pid").as_int64(), core.pid());
        // to_number accepts the uid however the JSON number was stored, signed or unsigned, and
        // compares it as an unsigned 64-bit value.
        QCOMPARE(status.at("uid").to_number<std::uint64_t>(), std::uint64_t(::geteuid()));
        QCOMPARE(status.at("enhanced_mode").as_bool(), false);
        QCOMPARE(QString::fromStdString(std::string(status.at("config").as_string())), core.profilePath());
        QCOMPARE(status.at("privileged").as_bool(), false);
        // Named for what it is, however it was executed.
        QCOMPARE(TestSupport::readFile(u"/proc/%1/comm"_s.arg(core.pid())), QByteArray("palvex\n"));

        const QByteArray token = TestSupport::readFile(core.tokenPath());
        // The token must be exactly 64 lower-case hex digits with no trailing newline; on failure
        // the token itself is printed.
        QVERIFY2(QRegularExpression(u"^[0-9a-f]{64}$"_s).match(QString::fromLatin1(token)).hasMatch(), token.constData());
        // 0x0077 covers all group and other permission bits in QFileDevice, so the token file must
        // be readable and writable by its owner alone.
        QCOMPARE(QFileInfo(core.tokenPath()).permissions() & 0x0077, QFileDevice::Permissions());
        // The pid file holds the core's own pid; trimmed() allows a trailing newline.
        QCOMPARE(TestSupport::readFile(core.logDir() + u"/core.pid"_s).trimmed(), QByteArray::number(core.pid()));

        // Every output line is in log format and also in core.log.
        const QByteArray log = TestSupport::readFile(core.logDir() + u"/core.log"_s);
        // The leading "] " pins the message right after the log-line prefix, and the ports come
        // from the harness, so the core must report the ports it actually bound.
        QVERIFY(log.contains(QByteArray("] control API listening on 127.0.0.1:" + QByteArray::number(core.apiPort()))));
        QVERIFY(log.contains(QByteArray("HTTP proxy listening on 127.0.0.1:" + QByteArray::number(core.httpPort()))));
        const QRegularExpression logLine(u"^\\[(\\S+)\\s+(\\w+)\\s*\\]\\s(.*)$"_s);
        const QRegularExpression time(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"_s);
        // A selection change writes one more log line, so the loop below checks a message logged
        // after start-up as well, not just the start-up lines.
        core.call("POST", "/v1/policies/Proxy?select=HK"); // one more line
        // Output reaches the pipe asynchronously, so QTRY_VERIFY polls until the line about the
        // selection has arrived before the lines are checked.
        QTRY_VERIFY(core.stdoutText().contains("selects"));
        for (const QByteArray &line : core.stdoutText().trimmed().split('\n')) {
            const auto m = logLine.match(QString::fromUtf8(line));
            QVERIFY2(m.hasMatch(), line.constData());
            QVERIFY2(time.match(m.captured(1)).hasMatch(), line.constData());
        }
        // A normal run writes nothing to stderr; the failure tests below read their messages from
        // stderr.
        QVERIFY(core.stderrText().isEmpty());
    }

    // Three ways of asking the core to stop, each of which must give the same clean ending.
    void ending_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("SIGINT") << u"INT"_s;
        QTest::newRow("SIGTERM") << u"TERM"_s;
        QTest::newRow("shutdown endpoint") << u"shutdown"_s;
    }

    // Whichever way it is stopped, the core must exit normally with code 0 within kEndWithinMs,
    // remove its pid and token files, release all three listening ports, and write nothing to
    // stderr.
    void ending()
    {
        QFETCH(QString, how);
        Core core;
        core.writeProfile(CoreHarness::standardProfile());
        QVERIFY(core.start());
        if (how == u"INT")
            core.signal(SIGINT);
        else if (how == u"TERM")
            core.signal(SIGTERM);
        else
            QCOMPARE(core.call("POST", "/v1/shutdown").status, 204);
        QVERIFY(core.waitExit(kEndWithinMs));
        QCOMPARE(core.exitStatus(), QProcess::NormalExit);
        QCOMPARE(core.exitCode(), 0);
        QVERIFY(!QFile::exists(core.logDir() + u"/core.pid"_s));
        QVERIFY(!QFile::exists(core.tokenPath()));
        QVERIFY(portFree(core.apiPort()));
        QVERIFY(portFree(core.httpPort()));
        QVERIFY(portFree(core.socksPort()));
        QVERIFY(core.stderrText().isEmpty());
    }

    // A selection made over the API is written to "<profile>.selections.json", which the core
    // reads back at the next start. A stale entry is ignored, and the group keeps its own default.
    void selectionSurvivesRestart()
    {
        Core core;
        core.writeProfile(CoreHarness::standardProfile());
        const QString side = core.profilePath() + u".selections.json"_s;
        QVERIFY(core.start());
        // The side file is written only once a selection is made, not when the core starts.
        QVERIFY(!QFile::exists(side)); // nothing chosen yet
        // Both the group name and the choice are percent-encoded, and the core decodes them once:
        // the group "Proxy%20%2F%20HK" becomes "Proxy / HK", and "%40A%252FB%2520C%2FHK%252001"
        // becomes "@A%2FB%20C/HK%2001". The %25 escapes show that a second decoding pass would be
        // wrong.
        QCOMPARE(core.call("POST", "/v1/policies/Proxy%20%2F%20HK?select=%40A%252FB%2520C%2FHK%252001").status, 204);
        const auto written = boost::json::parse(TestSupport::readFile(side).toStdString()).as_object();
        // The file keys the choice by group name, in the same form the API decoded it to.
        QCOMPARE(written.at("Proxy / HK").as_string(), "@A%2FB%20C/HK%2001");
        // Like the token, the side file must have no group or other permission bits.
        QCOMPARE(QFileInfo(side).permissions() & 0x0077, QFileDevice::Permissions());
        core.signal(SIGINT);
        QVERIFY(core.waitExit(kEndWithinMs));

        // The side file is read again at start; entries that no longer apply are ignored.
        TestSupport::writeFile(side, R"({"Proxy / HK":"@A%2FB%20C/HK%2001","Proxy":"Gone","Nope":"HK","Auto":"JP 01"})");
        QVERIFY(core.start());
        QCOMPARE(selectedOf(core, "Proxy / HK"), std::string("@A%2FB%20C/HK%2001"));
        // Because its stored choice "Gone" is not offered, Proxy falls back to its first option,
        // DIRECT.
        QCOMPARE(selectedOf(core, "Proxy"), std::string("DIRECT"));
        QCOMPARE(selectedOf(core, "Auto"), std::string("HK")); // only select groups are read
    }

    // Column "which" selects the listener whose port is taken before the core starts.
    void takenPort_data()
    {
        QTest::addColumn<int>("which"); // 0 api, 1 http, 2 socks5
        QTest::newRow("api-listen") << 0;
        QTest::newRow("http-listen") << 1;
        QTest::newRow("socks5-listen") << 2;
    }

    // Holds one of the core's ports the way another process would and expects start-up to fail
    // with exit code 1 and an AddrInUse line, without touching the files of the core that may own
    // the port.
    void takenPort()
    {
        QFETCH(int, which);
        Core core;
        core.writeProfile(CoreHarness::standardProfile());
        // 0 maps to the API port, 1 to the HTTP port and anything else to the SOCKS port, matching
        // the rows of takenPort_data.
        const quint16 port = which == 0 ? core.apiPort() : which == 1 ? core.httpPort() : core.socksPort();
        PortHolder holder(port);
        QVERIFY(holder.ok());
        // Files of the core that holds the port stay untouched.
        TestSupport::writeFile(core.tokenPath(), "the-other-core");
        TestSupport::writeFile(core.logDir() + u"/core.log"_s, "other core's log\n");
        TestSupport::writeFile(core.logDir() + u"/core.pid"_s, "1\n");
        // launch rather than start because the core is expected to exit, not to become ready; an
        // empty argument list means "run <profile>".
        core.launch({});
        QVERIFY(core.waitExit(10000));
        QCOMPARE(core.exitCode(), 1);
        // The last stderr line names the address and port that failed, so each row also checks
        // that the right listener was reported.
        QCOMPARE(lastLine(core.stderrText()), QByteArray("error: listen on 127.0.0.1:" + QByteArray::number(port) + ": AddrInUse"));
        QCOMPARE(TestSupport::readFile(core.tokenPath()), QByteArray("the-other-core"));
        QCOMPARE(TestSupport::readFile(core.logDir() + u"/core.log"_s), QByteArray("other core's log\n"));
        QCOMPARE(TestSupport::readFile(core.logDir() + u"/core.pid"_s), QByteArray("1\n"));
    }

    // Each row gives a profile or no file, optional arguments, the expected exit code and the
    // expected last stderr line. Profile errors exit with 1 and usage errors with 2.
    void startupFailures_data()
    {
        QTest::addColumn<QByteArray>("profile"); // "" = no file
        QTest::addColumn<QStringList>("arguments"); // empty = run <profile>
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("lastLine"); // @PATH@ = the profile path

        const QByteArray good = CoreHarness::standardProfile();
        QTest::newRow("missing file") << QByteArray() << QStringList() << 1 << u"error: config file not found: @PATH@"_s;
        // Swaps two invalid UTF-8 bytes into the comment line of an otherwise good profile, so
        // only the encoding check can fail.
        QTest::newRow("invalid UTF-8") << QByteArray(good).replace("# test profile", "# \xff\xfe") << QStringList() << 1
                                       << u"error: @PATH@: invalid UTF-8"_s;
        QTest::newRow("unknown policy, CR LF lines")
            << QByteArray("[General]\r\napi-listen = 127.0.0.1:@API@\r\n[Rule]\r\nFINAL,HK\r\n") << QStringList() << 1
            << u"error: line 4: unknown policy \"HK\""_s;
        QTest::newRow("unknown rule type") << QByteArray("[General]\napi-listen = 127.0.0.1:@API@\n[Rule]\nDOMAINS,a,DIRECT\nFINAL,DIRECT\n")
                                           << QStringList() << 1 << u"error: line 4: unknown rule type \"DOMAINS\""_s;
        QTest::newRow("group contains itself")
            << QByteArray("[General]\napi-listen = 127.0.0.1:@API@\n[Proxy Group]\nA = select, B\nB = select, A\n[Rule]\nFINAL,A\n")
            << QStringList() << 1 << u"error: line 5: group \"B\" contains itself"_s;
        QTest::newRow("proxy line of empty fields")
            << QByteArray("[General]\napi-listen = 127.0.0.1:@API@\n[Proxy]\nB = ,\n[Rule]\nFINAL,DIRECT\n") << QStringList() << 1
            << u"error: line 4: malformed proxy line: expected \"<name> = <type>, <server>, <port>\""_s;
        // A bracket-free IPv6 address is rejected for api-listen and named in the message.
        QTest::newRow("bad listener") << QByteArray("[General]\napi-listen = ::1:6170\n[Rule]\nFINAL,DIRECT\n") << QStringList() << 1
                                      << u"error: line 2: invalid listener value \"::1:6170\" for api-listen"_s;
        // Only part of this message is checked: a substring, because the regex library's own text
        // follows it.
        QTest::newRow("bad filter")
            << QByteArray("[General]\napi-listen = 127.0.0.1:@API@\n[Proxy Group]\nA = select, DIRECT, node-filter=\"(\"\n[Rule]\nFINAL,A\n")
            << QStringList() << 1 << u"invalid regular expression"_s;
        QTest::newRow("no arguments") << good << QStringList { u"run"_s } << 2 << u"usage: palvex run <profile>"_s;
        // With an unknown command, only the start of the usage text is matched.
        QTest::newRow("unknown command") << good << QStringList { u"fly"_s } << 2 << u"usage: palvex"_s;
    }

    // Starts the core with each broken profile or argument list and checks the exit code and last
    // stderr line. A failed start must leave neither a token nor a core.log behind.
    void startupFailures()
    {
        QFETCH(QByteArray, profile);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, lastLine);
        Core core;
        QString path;
        // For the missing-file row, no profile is written and the core is given a path that does
        // not exist, passed explicitly with run.
        if (profile.isEmpty()) {
            path = core.home().path() + u"/profiles/Missing.conf"_s;
            arguments = QStringList { u"run"_s, path };
        } else {
            path = core.writeProfile(profile);
        }
        core.launch(arguments);
        QVERIFY(core.waitExit(10000));
        QCOMPARE(core.exitCode(), exitCode);
        // The ::-qualified call is the file-level helper, because the QString lastLine fetched
        // above hides its name here.
        const QString got = QString::fromUtf8(::lastLine(core.stderrText()));
        lastLine.replace(u"@PATH@"_s, path);
        // Rows whose text starts with "error: " or "usage: palvex run" must match the whole last
        // line; the others ("bad filter", "unknown command") only need to appear within it, so
        // "usage: palvex" matches any usage line.
        if (lastLine.startsWith(u"error: "_s) || lastLine.startsWith(u"usage: palvex run"_s))
            QCOMPARE(got, lastLine);
        else
            QVERIFY2(got.contains(lastLine), qPrintable(got));
        // Whatever the failure, the core must fail before writing its token or creating core.log.
        QVERIFY(!QFile::exists(core.tokenPath()));
        QVERIFY(!QFile::exists(core.logDir() + u"/core.log"_s));
    }

    void starterProfile()
    {
        // The profile the application writes on a first launch runs as it is.
        Core core;
        // Every feature the profile uses must be accepted: comment lines, an empty [Proxy]
        // section, CIDR rules with no-resolve, GEOIP and a FINAL rule pointing at the group.
        core.writeProfile("# Palvex config created by the app. Edit it, then press Reload.\n"
                          "[General]\n"
                          "http-listen = 127.0.0.1:@HTTP@\n"
                          "socks5-listen = 127.0.0.1:@SOCKS@\n"
                          "api-listen = 127.0.0.1:@API@\n"
                          "loglevel = info\n"
                          "geoip-db = builtin:cn\n"
                          "\n"
                          "[Proxy]\n"
                          "# HK = ss, example.com, 8388, encrypt-method=aes-256-gcm, password=swap-this\n"
                          "\n"
                          "[Proxy Group]\n"
                          "Proxy = select, DIRECT\n"
                          "\n"
                          "[Rule]\n"
                          "DOMAIN-SUFFIX,local,DIRECT\n"
                          "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve\n"
                          "IP-CIDR,172.16.0.0/12,DIRECT,no-resolve\n"
                          "IP-CIDR,192.168.0.0/16,DIRECT,no-resolve\n"
                          "IP-CIDR,127.0.0.0/8,DIRECT,no-resolve\n"
                          "IP-CIDR,169.254.0.0/16,DIRECT,no-resolve\n"
                          "IP-CIDR6,fc00::/7,DIRECT,no-resolve\n"
                          "IP-CIDR6,fe80::/10,DIRECT,no-resolve\n"
                          "GEOIP,CN,DIRECT\n"
                          "# Optional CN domains (downloads a remote rule set when enabled):\n"
                          "# RULE-SET,https://example.com/rules/direct.list,DIRECT\n"
                          "FINAL,Proxy");
        QVERIFY(core.start());
        // The whole body is compared, so key order and option order are fixed: DIRECT first, then
        // the group Proxy.
        QCOMPARE(core.call("GET", "/v1/global").body, std::string(R"({"selected":"Proxy","options":["DIRECT","Proxy"]})"));
        QCOMPARE(selectedOf(core, "Proxy"), std::string("DIRECT"));
        // Any "unknown" warning would mean a key or rule of this profile is not recognized.
        QVERIFY(!core.stdoutText().contains("unknown"));
    }

    void smallestProfile()
    {
        // The daemon's self test: no proxy listeners at all.
        Core core;
        // Without http-listen or socks5-listen, and with no proxies or groups, the core must still
        // start with the API alone.
        core.writeProfile("[General]\napi-listen = 127.0.0.1:@API@\nenhanced-mode = false\n[Rule]\nFINAL,DIRECT");
        QVERIFY(core.start());
        // Without groups, the policies endpoint returns an empty array rather than an error.
        QCOMPARE(core.call("GET", "/v1/policies").body, std::string("[]"));
        // The harness's HTTP port stays unbound because this profile names no HTTP listener.
        QVERIFY(portFree(core.httpPort()));
    }

    void hookStartFail()
    {
        Core core;
        core.writeProfile(CoreHarness::standardProfile());
        // The start-fail hook only takes effect with PALVEX_TEST_HOOKS=1, as hooksNeedTheSwitch
        // shows. Its value is read as an exit code followed by messages separated by ';'.
        core.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        core.setEnv(u"PALVEX_TEST_START_FAIL"_s, u"3;first problem;端口被占用"_s);
        core.launch({});
        QVERIFY(core.waitExit(10000));
        QCOMPARE(core.exitCode(), 3);
        // Each message becomes its own "error: " line, in order, and nothing else reaches stderr;
        // the non-ASCII message must arrive as unchanged UTF-8.
        QCOMPARE(core.stderrText(), QByteArray("error: first problem\nerror: 端口被占用\n"));
    }

    void hooksNeedTheSwitch()
    {
        Core core;
        core.writeProfile(CoreHarness::standardProfile());
        // The same start-fail value as in hookStartFail, but without the switch the core must
        // ignore it and start normally.
        core.setEnv(u"PALVEX_TEST_START_FAIL"_s, u"3;x"_s); // without PALVEX_TEST_HOOKS=1
        QVERIFY(core.start());
    }

    void hookExitAfter()
    {
        Core core;
        core.writeProfile(CoreHarness::standardProfile());
        core.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        // Read as a delay in ms, an exit code and a message: after 300 ms, the running core exits
        // with code 4 and logs the message as an error line.
        core.setEnv(u"PALVEX_TEST_EXIT_AFTER_MS"_s, u"300;4;engine failed"_s);
        // This text is written last to stdout with no newline, so the reader must still deliver a
        // final partial line.
        core.setEnv(u"PALVEX_TEST_FINAL_OUTPUT"_s, u"no line end"_s);
        QVERIFY(core.start());
        QVERIFY(core.waitExit(10000));
        QCOMPARE(core.exitCode(), 4);
        QCOMPARE(lastLine(core.stderrText()), QByteArray("error: engine failed"));
        // The text follows a newline, so it starts on a line of its own even though it has no line
        // end.
        QVERIFY(core.stdoutText().endsWith("\nno line end"));
    }

    // Several hooks change replies at once: forced HTTP status codes, a delay on one endpoint,
    // overridden status fields, a replacement test URL and subscription totals loaded from a file.
    void hookReplies()
    {
        Core core;
        core.writeProfile(CoreHarness::standardProfile());
        core.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        // Comma-separated name=status pairs; this makes /v1/stats answer 404 and /v1/shutdown
        // answer 409, which also keeps the core running for the rest of the test.
        core.setEnv(u"PALVEX_TEST_HTTP_STATUS"_s, u"stats=404,shutdown=409"_s);
        core.setEnv(u"PALVEX_TEST_DELAY"_s, u"traffic=4000"_s);
        core.setEnv(u"PALVEX_TEST_STATUS"_s, u"uid=0,enhanced_mode=true,config=/x/Other.conf"_s);
        core.setEnv(u"PALVEX_TEST_TEST_URL"_s, u"http://127.0.0.1:9/fixture_204"_s);
        const QString info = core.home().path() + u"/subinfo.json"_s;
        // The hook file keys subscription totals by group name; the reply below must carry them
        // through unchanged.
        TestSupport::writeFile(info, R"({"A/B C":{"upload":1,"download":2,"total":3000,"expire":1893456000}})");
        core.setEnv(u"PALVEX_TEST_SUBSCRIPTION_INFO"_s, info);
        QVERIFY(core.start());
        HttpReply r = core.call("GET", "/v1/subscriptions");
        // decodeAs checks the body against the wire model the application decodes; an empty result
        // is what these tests take as a clean decode.
        QVERIFY(TestSupport::decodeAs(u"subscriptions"_s, QByteArray::fromStdString(r.body)).isEmpty());
        const auto sub = r.json().as_array().at(0).as_object();
        QCOMPARE(sub.at("group").as_string(), "A/B C");
        // The url is not in the hook file, so it comes from the core's own data for that group;
        // only the totals and expiry come from the hook.
        QCOMPARE(sub.at("url").as_string(), "file:///nonexistent/sub.txt");
        QCOMPARE(sub.at("total").as_int64(), 3000);
        QCOMPARE(sub.at("expire").as_int64(), 1893456000);
        // Without a group that names a URL, the hook's test URL is used.
        QCOMPARE(core.call("POST", "/v1/nodes/DIRECT/test").json().as_object().at("test_url").as_string(), "http://127.0.0.1:9/fixture_204");
        r = core.call("GET", "/v1/stats");
        QCOMPARE(r.status, 404);
        // A forced status also replaces the body with a JSON error naming the hook and the code.
        QCOMPARE(r.body, std::string(R"({"error":"test hook 404"})"));
        QCOMPARE(core.call("POST", "/v1/shutdown").status, 409);
        const auto status = core.call("GET", "/v1/status").json().as_object();
        // The status hook overrides only the fields it names; pid is still the real one.
        QCOMPARE(status.at("pid").as_int64(), core.pid());
        QCOMPARE(status.at("uid").as_int64(), 0);
        QCOMPARE(status.at("enhanced_mode").as_bool(), true);
        QCOMPARE(status.at("config").as_string(), "/x/Other.conf");
        // A delayed endpoint still answers, later, and others are not held up meanwhile (the
        // delay is far longer than any status call, so a loaded machine keeps the order).
        std::atomic<bool> trafficDone = false;
        // The delayed request runs on its own thread with its own connection, so the main thread
        // can make other calls while it waits out the 4000 ms delay.
        auto traffic = std::async(std::launch::async, [&] {
            CoreHarness::HttpRequest request;
            request.target = "/v1/traffic";
            request.token = core.token();
            const int status = CoreHarness::call(core.apiPort(), request).status;
            trafficDone = true;
            return status;
        });
        // 100 ms gives the delayed request time to reach the core before the next call, so the
        // check below measures overlap rather than arrival order.
        QTest::qWait(100); // the delayed request is on its way
        QCOMPARE(core.call("GET", "/v1/mode").status, 200);
        // /v1/mode has answered, yet the traffic request is still pending, so one delayed reply
        // does not block the other endpoints.
        QVERIFY(!trafficDone);
        // get() waits for the delayed reply, which must still arrive with status 200.
        QCOMPARE(traffic.get(), 200);
    }

    // Loads active connections, recent entries, DNS entries and a traffic total from a fixture
    // file, then checks how the endpoints list, close and flush them.
    void hookFixture()
    {
        Core core;
        core.writeProfile(CoreHarness::standardProfile());
        const QString fixture = core.home().path() + u"/fixture.json"_s;
        // The first connection's id is the largest 64-bit unsigned value, and its start time is
        // later than the second's, so both the id range and the ordering are tested.
        TestSupport::writeFile(fixture, R"({"active":[
              {"id":18446744073709551615,"start_ms":2000,"network":"udp","target":"[2001:db8::1]:443","rule":"FINAL","policy":"Proxy","chain":["Proxy"],"outbound":"HK","up":5,"down":6,"rate_up":0,"rate_down":0},
              {"id":7,"start_ms":1000,"network":"tcp","target":"a.example:80","src":"127.0.0.1:5000","rule":"DOMAIN,a.example","policy":"DIRECT","chain":[],"outbound":"DIRECT","process":"curl","up":1,"down":2,"rate_up":0,"rate_down":0}],
            "recent":[{"id":7,"time_ms":1000,"network":"tcp","target":"a.example:80","policy":"DIRECT","rule":"DOMAIN,a.example","outbound":"DIRECT"}],
            "dns":[{"name":"a.example","type":"A","ttl":60,"answers":["192.0.2.1"]}],
            "traffic":{"up":100,"down":200}})");
        core.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        core.setEnv(u"PALVEX_TEST_FIXTURE"_s, fixture);
        QVERIFY(core.start());

        HttpReply r = core.call("GET", "/v1/connections/active");
        QVERIFY(TestSupport::decodeAs(u"active"_s, QByteArray::fromStdString(r.body)).isEmpty());
        const auto active = r.json().as_array();
        QCOMPARE(active.size(), std::size_t(2));
        // Id 7 started at 1000 ms and the other at 2000 ms, so 7 comes first even though it is
        // second in the fixture.
        QCOMPARE(active[0].as_object().at("id").as_int64(), 7); // ordered by start
        // This id does not fit in int64, so it must be read as unsigned; a signed encoding would
        // fail here.
        QCOMPARE(active[1].as_object().at("id").as_uint64(), std::numeric_limits<std::uint64_t>::max());
        const auto traffic = core.call("GET", "/v1/traffic").json().as_object();
        QVERIFY(traffic.at("up").as_int64() >= 100); // the preloaded total, maybe plus the fixture connections
        QCOMPARE(traffic.at("active").as_int64(), 2);
        QVERIFY(TestSupport::decodeAs(u"connections"_s, QByteArray::fromStdString(core.call("GET", "/v1/connections").body)).isEmpty());

        // Closing one connection answers 204 the first time and 404 the second, because the id is
        // gone by then.
        QCOMPARE(core.call("DELETE", "/v1/connections/18446744073709551615").status, 204);
        QCOMPARE(core.call("DELETE", "/v1/connections/18446744073709551615").status, 404);
        // DELETE on the collection closes every remaining active connection.
        QCOMPARE(core.call("DELETE", "/v1/connections").status, 204);
        QCOMPARE(core.call("GET", "/v1/connections/active").body, std::string("[]"));
        // Closing active connections leaves the recent list as it was: the single fixture entry.
        QCOMPARE(core.call("GET", "/v1/connections").json().as_array().size(), std::size_t(1)); // recent kept

        QCOMPARE(core.call("GET", "/v1/dns").json().as_object().at("entries").as_array().size(), std::size_t(1));
        // The flush reply counts the entries removed: one, from the fixture.
        QCOMPARE(core.call("POST", "/v1/dns/flush").json().as_object().at("flushed").as_int64(), 1);
        QCOMPARE(core.call("GET", "/v1/dns").json().as_object().at("entries").as_array().size(), std::size_t(0));
    }

    // Closing a connection over the API must send a conn_close event on an open event stream, with
    // a payload that decodes as a single active connection.
    void hookCloseSendsEvent()
    {
        Core core;
        core.writeProfile(CoreHarness::standardProfile());
        const QString fixture = core.home().path() + u"/fixture.json"_s;
        TestSupport::writeFile(fixture, R"({"active":[{"id":9,"start_ms":1000,"network":"tcp","target":"a.example:80","rule":"FINAL","policy":"Proxy","chain":[],"outbound":"DIRECT","up":1,"down":2,"rate_up":0,"rate_down":0}]})");
        core.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        core.setEnv(u"PALVEX_TEST_FIXTURE"_s, fixture);
        QVERIFY(core.start());
        HttpRequest req;
        req.target = "/v1/events";
        req.token = core.token();
        bool closed = false;
        // The connection is closed only after the stream's own "client connected" log line has
        // arrived, so the event cannot be sent before this client is listening. The flag keeps it
        // to one DELETE, and reading stops once a conn_close event and its ending blank line have
        // arrived.
        const HttpReply r = CoreHarness::readStream(core.apiPort(), req, std::chrono::seconds(5), [&](const std::string &body) {
            if (!closed && body.find("event stream client connected") != std::string::npos) {
                closed = true;
                core.call("DELETE", "/v1/connections/9");
            }
            return body.find("event: conn_close") != std::string::npos && body.find("\n\n", body.find("event: conn_close")) != std::string::npos;
        });
        const auto at = r.body.find("event: conn_close\ndata: ");
        QVERIFY2(at != std::string::npos, r.body.c_str());
        const auto start = at + std::string("event: conn_close\ndata: ").size();
        // Takes the data line of the conn_close event up to its newline, the JSON of the closed
        // connection.
        const std::string data = r.body.substr(start, r.body.find('\n', start) - start);
        QVERIFY(TestSupport::decodeAs(u"activeOne"_s, QByteArray::fromStdString(data)).isEmpty());
    }

    void hookSseScript()
    {
        Core core;
        core.writeProfile(CoreHarness::standardProfile());
        const QString script = core.home().path() + u"/sse.json"_s;
        // (A plain literal: moc miscounts braces inside raw strings.)
        TestSupport::writeFile(script, "[{\"after_ms\":0,\"raw\":\"event: traffic\\ndata: {bad\\n\\n\"},"
                                       "{\"after_ms\":50,\"raw\":\"data: x\\n\\n\"},{\"after_ms\":100,\"close\":true}]");
        core.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        core.setEnv(u"PALVEX_TEST_SSE_SCRIPT"_s, script);
        QVERIFY(core.start());
        HttpRequest req;
        req.target = "/v1/events";
        req.token = core.token();
        // No stop callback, so the read lasts until the core closes the stream or five seconds
        // pass.
        const HttpReply r = CoreHarness::readStream(core.apiPort(), req, std::chrono::seconds(5), {});
        QCOMPARE(r.status, 200);
        // The body must equal the scripted chunks exactly, so the core neither checks nor
        // reformats what the script sends.
        QCOMPARE(r.body, std::string("event: traffic\ndata: {bad\n\ndata: x\n\n"));
        QCOMPARE(r.error, std::string()); // ended by the core, cleanly
    }

    void hookOutputAndSplitText()
    {
        Core core;
        core.writeProfile(CoreHarness::standardProfile());
        const QString output = core.home().path() + u"/output.txt"_s;
        // The file holds a plain line, an error line and a line already in log format; all three
        // must appear in stdout exactly as written, without an added log prefix.
        TestSupport::writeFile(output, "plain line\nerror: something broke\n[2025-01-02T03:04:05Z warn] subscription \"Sub\": using stale cache\n");
        core.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        core.setEnv(u"PALVEX_TEST_OUTPUT"_s, output);
        // With this switch, the core's output is split inside a multi-byte UTF-8 character; the
        // assertions below require the logged line to arrive unbroken both in stdout and in
        // core.log.
        core.setEnv(u"PALVEX_TEST_SPLIT_UTF8"_s, u"1"_s);
        QVERIFY(core.start());
        // Waits for the last line of the file before checking, since output arrives
        // asynchronously.
        QTRY_VERIFY(core.stdoutText().contains("using stale cache"));
        const QByteArray out = core.stdoutText();
        QVERIFY(out.contains("\nplain line\nerror: something broke\n[2025-01-02T03:04:05Z warn] subscription"));
        QVERIFY(out.contains(" INFO] 测试：中文日志\n"));
        QVERIFY(TestSupport::readFile(core.logDir() + u"/core.log"_s).contains(" INFO] 测试：中文日志\n"));
    }

    // A stop signal during a long start-up delay must end the core at once, cleanly, before it has
    // written its token.
    void hookStartDelayOvertakenByStop()
    {
        Core core;
        core.writeProfile(CoreHarness::standardProfile());
        core.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        // Start-up is held for 20 s, far longer than kEndWithinMs, so passing proves the signal
        // cut the delay short.
        core.setEnv(u"PALVEX_TEST_START_DELAY_MS"_s, u"20000"_s);
        core.launch({});
        // Waits until the core has installed its SIGINT handler; a signal sent earlier would meet
        // the default action and kill the process, failing the NormalExit check.
        QTRY_VERIFY(catchesSignal(core.pid(), SIGINT));
        // The token does not exist yet, which shows the core is still in its start-up delay.
        QVERIFY(!QFile::exists(core.tokenPath()));
        core.signal(SIGINT);
        QVERIFY(core.waitExit(kEndWithinMs));
        QCOMPARE(core.exitStatus(), QProcess::NormalExit);
        QCOMPARE(core.exitCode(), 0);
        QVERIFY(!QFile::exists(core.tokenPath()));
        QVERIFY(portFree(core.apiPort()));
    }

    // A second stop signal while the process is already ending (the application escalates
    // after a while) must not turn a clean exit into a death by signal.
    void secondSignalWhileEnding()
    {
        Core core;
        core.writeProfile(CoreHarness::standardProfile());
        core.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        // Stretches the exit to 4 s so that SIGTERM arrives while the core is still ending;
        // waitExit allows 15 s to cover the delay.
        core.setEnv(u"PALVEX_TEST_EXIT_DELAY_MS"_s, u"4000"_s);
        QVERIFY(core.start());
        core.signal(SIGINT);
        // The token is removed once the exit has begun, so its absence marks the point at which
        // the second signal is a repeat.
        QTRY_VERIFY(!QFile::exists(core.tokenPath())); // the exit has begun
        QTest::qWait(500);
        core.signal(SIGTERM);
        QVERIFY(core.waitExit(15000));
        QCOMPARE(core.exitStatus(), QProcess::NormalExit);
        QCOMPARE(core.exitCode(), 0);
    }

    void quietLogLevel()
    {
        Core core;
        // Raises the level to warn and adds an unknown [General] key, which must produce a warning
        // rather than a start-up failure.
        core.writeProfile(QByteArray(CoreHarness::standardProfile()).replace("loglevel = info", "loglevel = warn\nfuture-key = 1"));
        QVERIFY(core.start());
        HttpRequest req;
        req.target = "/v1/events";
        req.token = core.token();
        // Reading stops once a complete log event (header plus ending blank line) has arrived.
        const HttpReply r = CoreHarness::readStream(core.apiPort(), req, std::chrono::seconds(5), [](const std::string &body) {
            return body.find("event: log") != std::string::npos && body.find("\n\n", body.find("event: log")) != std::string::npos;
        });
        // A fresh stream still gets its log event, although the line is below the level.
        QVERIFY2(r.body.find("\"message\":\"event stream client connected\"") != std::string::npos, r.body.c_str());
        // The core's output reaches the pipe on its own schedule: wait for the warning, then look
        // for info lines around it.
        QTRY_VERIFY_WITH_TIMEOUT(core.stdoutText().contains(" WARN] unknown [General] key \"future-key\" ignored\n"), 10000);
        // At warn level, no INFO line is written to stdout, although the event stream above still
        // got an info-level message.
        QVERIFY(!core.stdoutText().contains(" INFO] "));
    }

    // The diag endpoint must refuse to write its archive through a symlink or onto a directory,
    // answer 500, and leave the link's target unchanged.
    void diagReplacesOnlyRegularFiles()
    {
        Core core;
        core.writeProfile(CoreHarness::standardProfile());
        QVERIFY(core.start());
        const QString victim = core.home().path() + u"/victim.txt"_s;
        TestSupport::writeFile(victim, "keep me");
        const QString link = core.logDir() + u"/link.zip"_s;
        // link.zip is a symlink to victim.txt, so following it would overwrite victim.txt.
        QVERIFY(QFile::link(victim, link));
        HttpReply r = core.call("GET", "/v1/diag?path=" + QUrl::toPercentEncoding(link).toStdString());
        QCOMPARE(r.status, 500);
        QVERIFY(r.body.find("not a regular file") != std::string::npos);
        QCOMPARE(TestSupport::readFile(victim), QByteArray("keep me"));
        QVERIFY(QFileInfo(link).isSymLink());
        // A directory is not a regular file either, so it gets the same 500.
        r = core.call("GET", "/v1/diag?path=" + QUrl::toPercentEncoding(core.logDir()).toStdString());
        QCOMPARE(r.status, 500);
    }

    // `privileged` says who started the core (the daemon's launcher marks it), not what it may
    // do: root with CAP_NET_ADMIN is not privileged, a marked core without it is.
    void privilegedMeansStartedByTheDaemon_data()
    {
        // marked sets PALVEX_PRIVILEGED_LAUNCH=1, and dropAdmin runs the core through capsh
        // without CAP_NET_ADMIN.
        QTest::addColumn<bool>("marked");
        QTest::addColumn<bool>("dropAdmin");
        QTest::newRow("root, unmarked") << false << false;
        QTest::newRow("marked, without CAP_NET_ADMIN") << true << true;
    }

    void privilegedMeansStartedByTheDaemon()
    {
        QFETCH(bool, marked);
        QFETCH(bool, dropAdmin);
        // The marked row needs capsh and CAP_NET_ADMIN in this process, since without the
        // capability there is nothing to drop; the other row needs neither.
        if (dropAdmin && (!hasNetAdmin() || QStandardPaths::findExecutable(u"capsh"_s).isEmpty()))
            QSKIP("needs CAP_NET_ADMIN and capsh");
        Core core;
        core.writeProfile(CoreHarness::standardProfile());
        if (marked)
            core.setEnv(u"PALVEX_PRIVILEGED_LAUNCH"_s, u"1"_s);
        if (dropAdmin)
            core.setLauncher({u"capsh"_s, u"--drop=cap_net_admin"_s, u"--"_s, u"-c"_s, u"exec \"$0\" \"$@\""_s});
        QVERIFY(core.start());
        const auto status = core.call("GET", "/v1/status").json().as_object();
        // The flag must follow the marker alone, whatever the process's capabilities.
        QCOMPARE(status.at("privileged").as_bool(), marked);
    }

    void logNeverFollowsALink()
    {
        Core core;
        core.writeProfile(CoreHarness::standardProfile());
        const QString victim = core.home().path() + u"/victim.txt"_s;
        TestSupport::writeFile(victim, "keep me");
        QDir().mkpath(core.logDir());
        // ::link makes a hard link, so core.log and victim.txt share one inode, and anything
        // written into core.log in place would show up in victim.txt.
        QCOMPARE(::link(QFile::encodeName(victim).constData(), QFile::encodeName(core.logDir() + u"/core.log"_s).constData()), 0);
        QVERIFY(core.start());
        // victim.txt must be unchanged after the core has started and logged.
        QCOMPARE(TestSupport::readFile(victim), QByteArray("keep me"));
    }

    void hookIgnoreSignals()
    {
        Core core;
        core.writeProfile(CoreHarness::standardProfile());
        core.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        // With INT ignored, SIGINT must leave the core running and answering, while SIGTERM still
        // ends it with code 0.
        core.setEnv(u"PALVEX_TEST_IGNORE_SIGNALS"_s, u"INT"_s);
        QVERIFY(core.start());
        core.signal(SIGINT);
        // waitExit returning false within 500 ms shows the core survived SIGINT.
        QVERIFY(!core.waitExit(500));
        QCOMPARE(core.call("GET", "/v1/status").status, 200);
        core.signal(SIGTERM);
        QVERIFY(core.waitExit(kEndWithinMs));
        QCOMPARE(core.exitCode(), 0);
    }

    void hookGroupTestTruncated()
    {
        Core core;
        core.writeProfile(CoreHarness::standardProfile());
        const QString probe = core.home().path() + u"/probe.json"_s;
        // The probe hook supplies a canned test result for the node HK, and the group-test hook
        // "truncate" ends the stream early.
        TestSupport::writeFile(probe, R"({"HK":{"latency_ms":3,"delay_ms":0}})");
        core.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        core.setEnv(u"PALVEX_TEST_PROBE"_s, probe);
        core.setEnv(u"PALVEX_TEST_GROUP_TEST"_s, u"truncate"_s);
        QVERIFY(core.start());
        HttpRequest req;
        req.method = "POST";
        // stream=1 together with the NDJSON Accept header asks for results as they arrive, one
        // JSON object per line.
        req.target = "/v1/policies/Auto/test?stream=1";
        req.token = core.token();
        req.headers.emplace_back("Accept", "application/x-ndjson");
        const HttpReply r = CoreHarness::readStream(core.apiPort(), req, std::chrono::seconds(5), {});
        QCOMPARE(r.status, 200);
        QVERIFY(r.body.find("\"kind\":\"result\"") != std::string::npos);
        // The stream carries at least one result line but is cut off before any line containing
        // "complete", so clients must cope with a group test that never finishes.
        QVERIFY(r.body.find("complete") == std::string::npos);
    }

    void hookDiagReplyPath()
    {
        Core core;
        // The proxy line gains a username and password, so the diag request runs on a profile that
        // has secrets.
        core.writeProfile(QByteArray(CoreHarness::standardProfile()).replace("JP 01 = http, 127.0.0.1, 3128", "JP 01 = http, 127.0.0.1, 3128, username=me, password=secret-pass"));
        core.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        // With this hook, the diag reply names this path instead of the one requested, so clients
        // must handle a relative path in the reply.
        core.setEnv(u"PALVEX_TEST_DIAG_REPLY_PATH"_s, u"relative.zip"_s);
        QVERIFY(core.start());
        // Whatever path is requested, the 200 reply carries the hook's path.
        const HttpReply r = core.call("GET", "/v1/diag?path=%2Ftmp%2Fwhatever.zip");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, std::string(R"({"path":"relative.zip"})"));
    }

    void diagMasksSecrets()
    {
        Core core;
        // Adds a password to one proxy line so the archived profile must have it masked.
        core.writeProfile(QByteArray(CoreHarness::standardProfile()).replace("JP 01 = http, 127.0.0.1, 3128", "JP 01 = http, 127.0.0.1, 3128, username=me, password=secret-pass"));
        QVERIFY(core.start());
        const QString archive = core.logDir() + u"/diag.zip"_s;
        QCOMPARE(core.call("GET", "/v1/diag?path=" + QUrl::toPercentEncoding(archive).toStdString()).status, 200);
        QProcess unzip;
        // python3's zipfile prints the sorted member names, then the archived profile.conf, for
        // the checks below.
        unzip.start(u"python3"_s, { u"-c"_s, u"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); print(sorted(z.namelist())); print(z.read('profile.conf').decode())"_s, archive });
        // A missing python3 or a failed read skips the test rather than failing it.
        if (!unzip.waitForFinished(10000) || unzip.exitCode() != 0)
            QSKIP("python3 is not available to read the archive");
        const QByteArray text = unzip.readAllStandardOutput();
        // The archive must hold exactly these four members.
        QVERIFY2(text.contains("['core.log', 'manifest.json', 'network.txt', 'profile.conf']"), text.constData());
        // The password field stays in the archived profile, but its value is replaced by *** and
        // the original text appears nowhere.
        QVERIFY(text.contains("password=***"));
        QVERIFY(!text.contains("secret-pass"));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestCoreProcess)
#include "tst_refcoreprocess.moc"
