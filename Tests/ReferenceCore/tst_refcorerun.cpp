// `palvex run` in this process, with a data plane that fails: the run ends as a fatal error.
#include "DataPlane.h"
#include "Engine.h"
#include "Run.h"
#include "TestSupport.h"

#include <QFile>
#include <QTest>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// The neutral data plane, except that its first traffic sample fails.
class FailingDataPlane final : public refcore::DataPlane {
public:
    // Wraps the neutral data plane and forwards every call to it except tick.
    explicit FailingDataPlane(refcore::Engine &engine)
        : m_inner(refcore::makeNeutralDataPlane(engine))
    {
    }
    void start(std::optional<boost::asio::ip::tcp::acceptor> http, std::optional<boost::asio::ip::tcp::acceptor> socks5) override
    {
        m_inner->start(std::move(http), std::move(socks5));
    }
    void stop() override { m_inner->stop(); }
    void preload(const refcore::Fixture &f) override { m_inner->preload(f); }
    refcore::TrafficTotals totals() override { return m_inner->totals(); }
    // Throws on the first traffic sample, the failure the run must turn into a fatal error.
    refcore::TrafficSample tick() override { throw std::runtime_error("traffic counters are corrupt"); }
    refcore::TrafficStats stats() override { return m_inner->stats(); }
    std::vector<refcore::ActiveConnection> active() override { return m_inner->active(); }
    std::vector<refcore::ConnectionRecord> recent() override { return m_inner->recent(); }
    bool close(std::uint64_t id) override { return m_inner->close(id); }
    void closeAll() override { m_inner->closeAll(); }
    std::vector<refcore::DnsEntry> dns() override { return m_inner->dns(); }
    std::int64_t flushDns() override { return m_inner->flushDns(); }
    refcore::RouteDecision route(std::string_view t) override { return m_inner->route(t); }
    boost::asio::awaitable<refcore::ProbeOutcome> probe(std::string p, std::string u) override { return m_inner->probe(p, u); }
    boost::asio::awaitable<refcore::IpLookup> ipInfo(std::string p, int f, std::string l) override { return m_inner->ipInfo(p, f, l); }

private:
    // Owns the wrapped plane; all forwarded calls go through it.
    std::unique_ptr<refcore::DataPlane> m_inner;
};

} // namespace

class TestCoreRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs the core in this process with the failing plane. The exception from tick must not
    // escape runCore. It must end as exit code 1, leave no pid file or API token behind, and be
    // written to the log.
    void handlerFailureEndsAsFatalError()
    {
        TestSupport::TempHome home;
        // Points the state directory into the temporary home, so the pid file and log checked
        // below are found there.
        TestSupport::ScopedEnv state("XDG_STATE_HOME", QFile::encodeName(home.path() + u"/state"_s));
        // Points the token directory into the temporary home, so the token file checked below is
        // found there.
        TestSupport::ScopedEnv tokens("PALVEX_API_TOKEN_DIR", QFile::encodeName(home.path() + u"/tokens"_s));
        TestSupport::ScopedEnv hooks("PALVEX_TEST_HOOKS", QByteArray());
        // A free port keeps the API listener from clashing; the token file's name also carries
        // this port.
        const quint16 port = TestSupport::freeLoopbackPort();
        const QString profile = home.path() + u"/Work.conf"_s;
        TestSupport::writeFile(profile, "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(port) + "\n[Rule]\nFINAL,DIRECT\n");

        // Starts at -1, so a run that never returns a code still fails the comparison.
        int code = -1;
        try {
            // The factory lambda hands runCore the failing plane in place of the normal one.
            code = refcore::runCore(profile.toStdString(),
                                    [](refcore::Engine &engine) { return std::make_unique<FailingDataPlane>(engine); });
        } catch (const std::exception &e) {
            // QFAIL ends the test here, so the checks below run only when runCore returned.
            QFAIL(qPrintable(u"the failure escaped the run: "_s + QString::fromUtf8(e.what())));
        }
        QCOMPARE(code, 1);
        QVERIFY(!QFile::exists(home.path() + u"/state/Palvex/logs/core.pid"_s));
        // The token file is named after the API port, so this checks the token for this run was
        // removed.
        QVERIFY(!QFile::exists(home.path() + u"/tokens/api-token-"_s + QString::number(port)));
        const QByteArray log = TestSupport::readFile(home.path() + u"/state/Palvex/logs/core.log"_s);
        // The message sits on its own line after "error: ", with newlines on both sides.
        QVERIFY2(log.contains("\nerror: traffic counters are corrupt\n"), log.constData());
    }
};

PALVEX_TEST_GUILESS_MAIN(TestCoreRun)
#include "tst_refcorerun.moc"
