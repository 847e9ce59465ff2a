// The real application in the preview launch mode against the real reference core: it attaches
// to the core, waits for live data and writes its readiness report; SIGTERM ends it and its
// isolated settings go with it. Loopback hosts are taken only as written.
#include "CoreHarness.h"
#include "TestSupport.h"

#include "engine/E2ELaunch.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

// The bundle path is fixed at compile time; initTestCase fails early if no executable exists
// there.
const QString program = QStringLiteral(PALVEX_BUNDLE_DIR "/bin/Palvex");

// All three listeners bind to loopback, and the ports stay as @…@ tokens in this text; only the
// log level changes: "info" in the live test and "error" in the timeout test.
QByteArray fixtureProfile(const QByteArray &logLevel)
{
    return "[General]\n"
           "http-listen = 127.0.0.1:@HTTP@\n"
           "socks5-listen = 127.0.0.1:@SOCKS@\n"
           "api-listen = 127.0.0.1:@API@\n"
           "loglevel = " + logLevel + "\n"
           "\n[Rule]\nFINAL,DIRECT\n";
}

// A loopback web server that answers every request with a short page.
class PageServer : public QTcpServer {
public:
    PageServer()
    {
        // Port 0 lets the system choose a free port, which the tests read back through
        // serverPort().
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    // The reply waits for a chunk that contains the blank line ending the headers;
                    // any body is ignored.
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                    socket->disconnectFromHost();
                });
                // Each socket is freed once its peer disconnects, so repeated polling requests do
                // not pile up.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
};

class Preview {
public:
    Preview(CoreHarness::Core &core, const QString &pane, const QString &api)
        : m_ready(core.home().path() + u"/ready.json"_s)
    {
        // Removing the display and session bus variables and forcing the offscreen platform keeps
        // the app off any desktop, and pointing HOME at the core's home keeps the preview's
        // settings inside that throwaway tree.
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
        e.remove(u"DISPLAY"_s);
        e.remove(u"WAYLAND_DISPLAY"_s);
        e.insert(u"HOME"_s, core.home().path());
        e.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        // These are the same two variables that loopbackNamesOnlyAsWritten hands to
        // E2ELaunch::parse.
        e.insert(u"GITHUB_ACTIONS"_s, u"true"_s);
        e.insert(u"PALVEX_E2E"_s, u"1"_s);
        e.insert(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        // The 8000 ms deadline is well below the tests' 60000 ms waits, so the timeout test sees
        // the readiness error long before its own wait ends.
        e.insert(u"PALVEX_TEST_E2E_DEADLINE_MS"_s, u"8000"_s);
        QDir().mkpath(core.home().runtimeDir());
        // The runtime directory is limited to its owner (read, write, search) before the app
        // starts.
        QFile::setPermissions(core.home().runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_process.setProcessEnvironment(e);
        m_process.start(program,
            { u"-PalvexE2EAPI"_s, api, u"-PalvexE2EConfig"_s, core.profilePath(), u"-PalvexE2EPane"_s, pane,
                u"-PalvexE2EReady"_s, m_ready });
    }
    ~Preview()
    {
        // The process is killed only if it is still running, and the wait is capped at 10 s so a
        // stuck child cannot hang the test.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    QProcess &process() { return m_process; }
    const QString &ready() const { return m_ready; }

private:
    // The report path sits inside the core's home, so it goes away along with that home.
    QString m_ready;
    QProcess m_process;
};

QStringList previewDomains(const CoreHarness::Core &core)
{
    // const_cast is used because home() is called on a non-const Core; the function counts
    // settings files named dev.palvex.e2e.* under the config home.
    return QDir(const_cast<CoreHarness::Core &>(core).home().configHome() + u"/Palvex"_s)
        .entryList({ u"dev.palvex.e2e.*"_s }, QDir::Files);
}

} // namespace

class TestPreviewLaunch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(program).isExecutable(), "build the Palvex target first");
        QVERIFY2(QFileInfo(TestSupport::referenceCorePath()).isExecutable(), "build the palvex target first");
    }

    void reportsWhenThePageIsLive()
    {
        CoreHarness::Core core;
        core.writeProfile(fixtureProfile("info"));
        QVERIFY2(core.start(), QByteArray(core.stdoutText() + core.stderrText()).constData());
        PageServer pages;
        QNetworkAccessManager network;
        network.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, core.httpPort()));

        Preview preview(core, u"requests"_s, u"127.0.0.1:%1"_s.arg(core.apiPort()));
        QVERIFY(preview.process().waitForStarted());
        // Requests through the core keep its recent connections filled until the report appears.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QNetworkReply *reply
                    = network.get(QNetworkRequest(QUrl(u"http://127.0.0.1:%1/page"_s.arg(pages.serverPort()))));
                // Replies delete themselves on finishing; the poll never waits for them.
                QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
                return QFileInfo::exists(preview.ready()) || preview.process().state() == QProcess::NotRunning;
            }(),
            60000);
        QVERIFY2(QFileInfo::exists(preview.ready()), preview.process().readAllStandardError().constData());

        const QJsonObject report = QJsonDocument::fromJson(TestSupport::readFile(preview.ready())).object();
        QStringList keys = report.keys();
        // QJsonObject::keys() returns the keys sorted, so the expected list is written in
        // alphabetical order.
        QCOMPARE(keys,
            (QStringList { u"active"_s, u"config"_s, u"coreLogs"_s, u"eventsConnected"_s, u"groups"_s,
                u"helperBundled"_s, u"latencies"_s, u"nodeLatencies"_s, u"pane"_s, u"policyLatencies"_s,
                u"requests"_s, u"window"_s }));
        QCOMPARE(report.value(u"pane"_s).toString(), u"requests"_s);
        QCOMPARE(report.value(u"config"_s).toString(), core.profilePath());
        QVERIFY(report.value(u"requests"_s).toInt() > 0);
        QVERIFY(report.value(u"window"_s).toDouble() > 0);
        // Sorted and compact.
        QVERIFY(TestSupport::readFile(preview.ready()).startsWith("{\"active\":"));
        // While the preview runs, exactly one isolated settings file exists.
        QCOMPARE(previewDomains(core).size(), 1);

        ::kill(pid_t(preview.process().processId()), SIGTERM);
        QVERIFY(preview.process().waitForFinished(30000));
        QCOMPARE(preview.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(preview.process().exitCode(), 0);
        QVERIFY(previewDomains(core).isEmpty());
        // The attached core is not the preview's to stop.
        QCOMPARE(core.call("GET", "/v1/status").status, 200);
    }

    // Without the event stream no core line reaches the log: the page never counts as live.
    void logsWithoutCoreLinesTimeOut()
    {
        CoreHarness::Core core;
        core.writeProfile(fixtureProfile("error"));
        // The test hooks make the core answer the events request with 503, so the event stream
        // never connects.
        core.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        core.setEnv(u"PALVEX_TEST_HTTP_STATUS"_s, u"events=503"_s);
        QVERIFY2(core.start(), QByteArray(core.stdoutText() + core.stderrText()).constData());
        PageServer pages;
        QNetworkAccessManager network;
        network.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, core.httpPort()));

        Preview preview(core, u"logs"_s, u"127.0.0.1:%1"_s.arg(core.apiPort()));
        QVERIFY(preview.process().waitForStarted());
        QByteArray errors;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QNetworkReply *reply
                    = network.get(QNetworkRequest(QUrl(u"http://127.0.0.1:%1/page"_s.arg(pages.serverPort()))));
                QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
                // readAllStandardError drains the buffer, so the output is collected across polls
                // before it is searched.
                errors += preview.process().readAllStandardError();
                return errors.contains("E2E window/data readiness timed out for logs")
                    || QFileInfo::exists(preview.ready());
            }(),
            60000);
        QVERIFY2(errors.contains("E2E window/data readiness timed out for logs"), errors.constData());
        // After the readiness timeout, no report is written.
        QVERIFY(!QFileInfo::exists(preview.ready()));
    }

    void loopbackNamesOnlyAsWritten_data()
    {
        QTest::addColumn<QString>("api");
        // Both spellings do reach loopback, yet parse must reject each of them.
        QTest::newRow("short form") << u"127.1:6170"_s;
        QTest::newRow("upper case") << u"LOCALHOST:6170"_s;
    }
    void loopbackNamesOnlyAsWritten()
    {
        QFETCH(QString, api);
        const QHash<QString, QString> environment { { u"GITHUB_ACTIONS"_s, u"true"_s }, { u"PALVEX_E2E"_s, u"1"_s } };
        // The argument list starts with the program name, as a real argv would.
        QVERIFY(!E2ELaunch::parse({ u"Palvex"_s, u"-PalvexE2EAPI"_s, api, u"-PalvexE2EConfig"_s, u"/a.conf"_s,
                                      u"-PalvexE2EPane"_s, u"logs"_s, u"-PalvexE2EReady"_s, u"/r.json"_s },
            environment));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestPreviewLaunch)
#include "tst_previewlaunch.moc"
