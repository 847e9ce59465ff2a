// `PalvexHelper tunnel <user>` for real, as root: a good saved configuration turns the process into
// the reference core; every refusal is one line and exit 1, with no core.
#include "CoreHarness.h"
#include "HelperHarness.h"
#include "TestSupport.h"

#include "PalvexHelper/HelperTunnel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

using namespace HelperHarness;
using namespace Qt::StringLiterals;

namespace {

constexpr uid_t kNobody = 65534;

// Rig holds one run of the tunnel mode. It creates a temporary tree with a profile, a token
// directory, a state directory and tunnel.json pointing at them. It also owns the QProcess that
// runs the daemon, so each test only changes what it needs and then calls start.
class Rig {
public:
    Rig()
    {
        // The core's API listens on this port, and the token file's name is derived from it, so
        // the test can both find the token and call the API.
        apiPort = TestSupport::freeLoopbackPort();
        profile = dir.filePath(u"profiles/Work.conf"_s);
        // The smallest profile the core accepts here: an API listener on the chosen port and a
        // single FINAL rule.
        TestSupport::writeFile(profile, "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(apiPort) + "\n[Rule]\nFINAL,DIRECT\n");
        QDir().mkpath(dir.filePath(u"tok"_s));
        QDir().mkpath(dir.filePath(u"state"_s));
        config = dir.filePath(u"tunnel.json"_s);
        writeConfig(profile);
    }

    // Rewrites tunnel.json with a different profile path while keeping the token and state
    // directories. The refusal cases use it to point at a relative or linked profile.
    void writeConfig(const QString &configPath)
    {
        const QString json = uR"({"configPath":"%1","tokenDir":"%2","stateHome":"%3"})"_s.arg(
            configPath, dir.filePath(u"tok"_s), dir.filePath(u"state"_s));
        TestSupport::writeFile(config, json.toUtf8());
    }

    // The variables in extraEnv are inserted after the system environment, so they override any of
    // the same name. The user defaults to root, which needs no change of owner.
    void start(const QString &user = u"root"_s)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"PALVEX_HELPER_TUNNEL_CONFIG"_s, config);
        for (auto it = extraEnv.cbegin(); it != extraEnv.cend(); ++it)
            env.insert(it.key(), it.value());
        process.setProcessEnvironment(env);
        process.start(daemonPath(), { u"tunnel"_s, user });
        // Only the launch is awaited; callers then poll for the core or wait for the exit
        // themselves.
        QVERIFY(process.waitForStarted());
    }

    // For example, port 40123 gives tok/api-token-40123 inside the temporary directory.
    QString tokenPath() const { return dir.filePath(u"tok/api-token-"_s) + QString::number(apiPort); }

    // A core that is still running is killed, so it does not outlive the test, keep the port or
    // hold files in the directory that is about to be removed.
    ~Rig()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // An enhanced-mode profile, its core caught in its start (the delay hook), asking polkit on
    // the given bus and minding a capture device of its own (another test's is not its concern).
    void makeEnhanced(const QString &bus)
    {
        // The same profile as before, with enhanced-mode turned on in [General].
        TestSupport::writeFile(profile, "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(apiPort) + "\nenhanced-mode = true\n[Rule]\nFINAL,DIRECT\n");
        extraEnv.insert(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        // A 60-second start delay keeps the core paused long enough to read its /proc entries
        // before it builds its device.
        extraEnv.insert(u"PALVEX_TEST_START_DELAY_MS"_s, u"60000"_s);
        extraEnv.insert(u"PALVEX_HELPER_TEST_POLKIT_BUS"_s, bus);
        // The pid modulo 100000 keeps the name per test process and short: pid 1234567 gives
        // pvxtunnel34567, 14 characters, within Linux's 15-character limit for interface names.
        extraEnv.insert(u"PALVEX_HELPER_TEST_CAPTURE_DEVICE"_s, u"pvxtunnel%1"_s.arg(::getpid() % 100000));
    }

    // Members are destroyed in reverse order, so process goes before dir and the directory is
    // removed only after the daemon has been dealt with.
    QTemporaryDir dir;
    quint16 apiPort = 0;
    QString profile;
    QString config;
    // Extra variables that start() applies on top of the system environment.
    QHash<QString, QString> extraEnv;
    QProcess process;
};

} // namespace

class TestHelperTunnel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the tunnel mode checks owners; run as root");
    }

    // Runs as root with the untouched rig and expects the core to come up on the configured port.
    void goodConfigurationBecomesTheCore()
    {
        Rig rig;
        rig.start();
        // The token lands in the configured directory, and the core answers as this very process.
        QDeadlineTimer deadline(15000);
        boost::json::object status;
        // The loop also stops if the process exits, so a refused start fails quickly instead of
        // waiting out the 15 seconds.
        while (!deadline.hasExpired() && rig.process.state() == QProcess::Running) {
            if (QFile::exists(rig.tokenPath())) {
                const QByteArray token = TestSupport::readFile(rig.tokenPath());
                const auto reply = CoreHarness::call(rig.apiPort, { "GET", "/v1/status", token.toStdString(), {} });
                const auto value = reply.json();
                // The core may still be binding or may answer early with something else; only an
                // object carrying a pid ends the wait.
                if (value.is_object() && value.as_object().contains("pid")) {
                    status = value.as_object();
                    break;
                }
            }
            QThread::msleep(20);
        }
        QVERIFY2(status.contains("pid"), rig.process.readAllStandardError().constData());
        // The pid in the API reply equals the pid of the process QProcess started, which shows the
        // daemon replaced itself with the core by exec instead of spawning a child.
        QCOMPARE(status.at("pid").to_number<qint64>(), rig.process.processId());
        QVERIFY(QFileInfo(rig.dir.filePath(u"state"_s)).isDir());
    }

    // For a user other than root the core runs as that user with no_new_privs, from the checked
    // descriptor, holding what its mode needs: nothing for the system proxy, CAP_NET_ADMIN alone
    // for enhanced mode (caught before it builds its device, by the start delay hook).
    void runsAsTheNamedUser_data()
    {
        QTest::addColumn<bool>("enhanced");
        QTest::addColumn<QString>("capabilities");
        // /proc status prints capability sets as 16 hex digits; all zeros means none at all.
        QTest::newRow("system-proxy profile") << false << u"0000000000000000"_s;
        // CAP_NET_ADMIN is capability 12, and 1 << 12 is 0x1000.
        QTest::newRow("enhanced-mode profile") << true << u"0000000000001000"_s;
    }

    void runsAsTheNamedUser()
    {
        QFETCH(bool, enhanced);
        QFETCH(QString, capabilities);
        Rig rig;
        // polkit's stand-in: nobody's session is active.
        PolkitBus bus;
        if (enhanced) {
            QVERIFY(bus.isValid() && bus.startAuthority({ kNobody }));
            rig.makeEnhanced(bus.address());
        }
        // The daemon's own settings never reach the core.
        rig.extraEnv.insert(u"PALVEX_HELPER_PROXY_BACKEND"_s, u"file"_s);
        // The tree becomes nobody's because the tunnel mode checks the owners of the
        // configuration, profile and directories against the named user.
        QVERIFY(HelperHarness::giveTree(rig.dir.path(), kNobody));
        rig.start(u"nobody"_s);
        QDeadlineTimer deadline(15000);
        // Reads the process's environment block from /proc; it returns empty when the file cannot
        // be opened or has nothing yet.
        auto environment = [&rig] {
            QFile environ(u"/proc/%1/environ"_s.arg(rig.process.processId()));
            return environ.open(QIODevice::ReadOnly) ? environ.readAll() : QByteArray();
        };
        // The new name shows a moment before the new environment does: exec sets the name, then
        // lays out the new stack, and /proc reads no environment in between.
        auto ready = [&rig, enhanced, &environment] {
            // In enhanced mode the core is held by the start delay before it writes any token, so
            // readiness is the new name plus a readable environment; for the system proxy it is
            // the token file.
            if (enhanced)
                return HelperHarness::procStatus(rig.process.processId()).value(u"Name"_s) == u"palvex"_s
                    && !environment().isEmpty();
            return QFile::exists(rig.tokenPath());
        };
        while (!deadline.hasExpired() && rig.process.state() == QProcess::Running && !ready())
            QThread::msleep(20);
        // ready() is checked again because the loop also ends on a timeout or on the process
        // exiting.
        QVERIFY2(ready(), rig.process.readAllStandardError().constData());
        const QMap<QString, QString> proc = HelperHarness::procStatus(rig.process.processId());
        // The real, effective, saved and filesystem uids are all nobody, so nothing is left to
        // switch back to root.
        QCOMPARE(proc.value(u"Uid"_s), u"65534\t65534\t65534\t65534"_s);
        QCOMPARE(proc.value(u"CapEff"_s), capabilities);
        QCOMPARE(proc.value(u"CapPrm"_s), capabilities);
        QCOMPARE(proc.value(u"CapAmb"_s), capabilities);
        // The bounding set is reduced as well, so not even an exec could regain a dropped
        // capability.
        QCOMPARE(proc.value(u"CapBnd"_s), capabilities);
        QCOMPARE(proc.value(u"NoNewPrivs"_s), u"1"_s);
        QCOMPARE(proc.value(u"Name"_s), u"palvex"_s);
        const QByteArray variables = environment();
        QVERIFY(!variables.contains("PALVEX_HELPER_"));
        QVERIFY(variables.contains("PALVEX_PRIVILEGED_LAUNCH=1"));
        // PALVEX_TUN_FD is passed only in enhanced mode.
        QCOMPARE(variables.contains("PALVEX_TUN_FD="), enhanced);
        // The paused enhanced core has not written its token yet, so the owner of the token is
        // checked only for the system proxy.
        if (enhanced)
            return;
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(rig.tokenPath()).constData(), &st), 0);
        // The token file is created by the core itself while it runs as nobody, so nobody owns it.
        QCOMPARE(st.st_uid, kNobody);
    }

    // The unit's enhanced mode is authorised like the daemon's: polkit is asked about the user's
    // session that logind shows; root is never asked.
    void enhancedModeIsAuthorised_data()
    {
        QTest::addColumn<QString>("session"); // active, inactive, none, no authority
        QTest::addColumn<QString>("refusal"); // empty: the core runs
        QTest::newRow("active session") << "active" << "";
        QTest::newRow("inactive session") << "inactive" << "tunnel: refused enhanced mode: polkit asks an administrator's authentication for uid 65534 (not an active local session)\n";
        QTest::newRow("no session") << "none" << "tunnel: refused enhanced mode: uid 65534 has no login session to authorise it\n";
        QTest::newRow("no login manager, no authority")
            << "no authority" << "tunnel: refused enhanced mode: no login manager answers on the system bus to find the session of uid 65534; only root may turn it on\n";
    }

    void enhancedModeIsAuthorised()
    {
        QFETCH(QString, session);
        QFETCH(QString, refusal);
        Rig rig;
        PolkitBus bus;
        QVERIFY(bus.isValid());
        // "no authority" starts nothing on the bus, so no login manager answers there.
        if (session == u"active"_s)
            QVERIFY(bus.startAuthority({ kNobody }));
        else if (session == u"inactive"_s)
            QVERIFY(bus.startAuthority({}, { kNobody }));
        else if (session == u"none"_s)
            QVERIFY(bus.startAuthority({}));
        // This comes after the authority is set up so the core asks the bus that now carries it.
        rig.makeEnhanced(bus.address());
        QVERIFY(HelperHarness::giveTree(rig.dir.path(), kNobody));
        rig.start(u"nobody"_s);
        if (refusal.isEmpty()) {
            // Reaching the name palvex means the refusal checks passed and the daemon exec'd into
            // the core.
            QVERIFY(QTest::qWaitFor([&rig] { return HelperHarness::procStatus(rig.process.processId()).value(u"Name"_s) == u"palvex"_s; }, 15000));
            // Exactly one question was put to polkit, about nobody's session and the enhanced-mode
            // action.
            QCOMPARE(bus.questions(), u"asked unix-session a65534 dev.palvex.Palvex.enhanced-mode 0\n"_s);
            return;
        }
        QVERIFY(rig.process.waitForFinished(15000));
        QCOMPARE(rig.process.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(rig.process.readAllStandardError()), refusal);
    }

    // Each row applies one change to an otherwise good rig, names the user to start with, and
    // gives a text the single error line must contain.
    void refusals_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("line");
        QTest::newRow("linked configuration") << "link" << "root" << "refused configuration";
        QTest::newRow("configuration of another owner") << "chown-config" << "root" << "refused configuration";
        QTest::newRow("configuration too large") << "large" << "root" << "refused configuration";
        QTest::newRow("not JSON") << "garbage" << "root" << "not a valid tunnel configuration";
        QTest::newRow("relative profile") << "relative" << "root" << "refused profile";
        QTest::newRow("profile of another owner") << "chown-profile" << "root" << "refused profile";
        QTest::newRow("linked profile") << "link-profile" << "root" << "refused profile";
        QTest::newRow("token directory of another owner") << "chown-tok" << "root" << "refused token directory";
        QTest::newRow("core not listed") << "core" << "root" << "refused core: core cdhash does not match";
        // The slash puts the name outside the accepted characters.
        QTest::newRow("user name outside the set") << "" << "ro/ot" << "refused user name";
        QTest::newRow("unknown user") << "" << "palvex-no-such-user" << "no such user";
        QTest::newRow("no configuration") << "missing" << "root" << "refused configuration";
    }
    // Each case must end in a normal exit with code 1, exactly one line on stderr and no token.
    void refusals()
    {
        QFETCH(QString, change);
        QFETCH(QString, user);
        QFETCH(QString, line);
        Rig rig;
        // The original JSON is read before any change so the "large" case can append to it.
        const QByteArray config = TestSupport::readFile(rig.config);
        if (change == u"link"_s) {
            // The configuration path keeps its contents but becomes a symlink to the renamed file.
            QFile::rename(rig.config, rig.config + u".real"_s);
            QVERIFY(QFile::link(rig.config + u".real"_s, rig.config));
        } else if (change == u"chown-config"_s) {
            QCOMPARE(::chown(QFile::encodeName(rig.config).constData(), kNobody, kNobody), 0);
        } else if (change == u"large"_s) {
            // Trailing spaces leave the JSON valid, so only the size, kMaxConfigSize bytes plus
            // the original length, can cause the refusal.
            TestSupport::writeFile(rig.config, config + QByteArray(HelperTunnel::kMaxConfigSize, ' '));
        } else if (change == u"garbage"_s) {
            // A key=value line in place of JSON, which must be refused as not a valid tunnel
            // configuration.
            TestSupport::writeFile(rig.config, "configPath=" + QFile::encodeName(rig.profile));
        } else if (change == u"relative"_s) {
            rig.writeConfig(u"profiles/Work.conf"_s);
        } else if (change == u"chown-profile"_s) {
            QCOMPARE(::chown(QFile::encodeName(rig.profile).constData(), kNobody, kNobody), 0);
        } else if (change == u"link-profile"_s) {
            const QString link = rig.dir.filePath(u"Linked.conf"_s);
            QVERIFY(QFile::link(rig.profile, link));
            rig.writeConfig(link);
        } else if (change == u"chown-tok"_s) {
            QCOMPARE(::chown(QFile::encodeName(rig.dir.filePath(u"tok"_s)).constData(), kNobody, kNobody), 0);
        } else if (change == u"core"_s) {
            // An ELF file of another build: its digest is not in the daemon's list.
            const QString other = rig.dir.filePath(u"palvex"_s);
            // The probe binary is a real ELF file, so the refusal comes from the digest check and
            // not from the file's format.
            QVERIFY(QFile::copy(probePath(), other));
            rig.extraEnv.insert(u"PALVEX_HELPER_CORE"_s, other);
        } else if (change == u"missing"_s) {
            QVERIFY(QFile::remove(rig.config));
        }
        rig.start(user);
        QVERIFY(rig.process.waitForFinished(15000));
        // A normal exit rules out a crash or a signal being taken for the refusal.
        QCOMPARE(rig.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(rig.process.exitCode(), 1);
        const QString err = QString::fromUtf8(rig.process.readAllStandardError());
        // Exactly one newline, so the refusal is a single line with nothing else printed before
        // it.
        QCOMPARE(err.count(u'\n'), 1);
        QVERIFY2(err.contains(line), qPrintable(err));
        // With no token present, no core ever started.
        QVERIFY(!QFile::exists(rig.tokenPath()));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestHelperTunnel)
#include "tst_helpertunnel.moc"
