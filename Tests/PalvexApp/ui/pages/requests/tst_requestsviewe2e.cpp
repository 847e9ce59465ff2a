// The requests page end to end: the reference core as a child carries requests from its HTTP
// listener to a loopback server and rejects one by rule; the page lists them newest first under
// their application (named after the connections closed, so the rows move there) with coloured
// tags and shows the detail; clearing empties it while later
// requests still appear; paused, new requests stay out though Core has them.
#include "ui/pages/lists/OutboundTag.h"
#include "ui/pages/requests/RequestDetail.h"
#include "ui/pages/requests/RequestListModel.h"
#include "ui/pages/requests/RequestsView.h"

#include "engine/AppNames.h"
#include "engine/Core.h"
#include "engine/LiveData.h"
#include "engine/SettingsKeys.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/PageBlocks.h"
#include "ui/context/UiContext.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "FakeRunningApps.h"
#include "IdleUiParts.h"
#include "ScriptedHttpServer.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "Platform/Clock.h"

#include <QApplication>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A socket closed when it goes.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~UniqueFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

class TestRequestsViewE2E : public QObject, CoreFixture {
    Q_OBJECT

    std::unique_ptr<ScriptedHttpServer> origin;
    quint16 httpPort = 0;
    IdleClipboard clipboard;
    FakeAppNames names { {} };

    std::unique_ptr<Core> startCore()
    {
        httpPort = TestSupport::freeLoopbackPort();
        writeProfile((u"[General]\napi-listen = 127.0.0.1:"_s + QString::number(TestSupport::freeLoopbackPort())
                         + u"\nhttp-listen = 127.0.0.1:"_s + QString::number(httpPort)
                         + u"\nloglevel = info\n\n[Rule]\nDOMAIN-KEYWORD,blocked,REJECT\nFINAL,DIRECT\n"_s)
                .toUtf8());
        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
        services.clock = std::make_shared<SystemClock>();
        auto core = std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, services);
        core->run().start(false);
        return core;
    }

    // One request through the core's HTTP listener; its outcome does not matter.
    void fetch(const QString &url)
    {
        QNetworkAccessManager manager;
        manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, httpPort));
        QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(url)));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        delete reply;
    }

    // One request through the core's HTTP listener from a socket that stays open after the
    // answer until the caller closes it: the core finds the program holding a client's socket
    // after the request has begun, and a client that is gone by then stays unnamed.
    UniqueFd fetchHolding(const QString &url)
    {
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in proxy {};
        proxy.sin_family = AF_INET;
        proxy.sin_port = htons(httpPort);
        proxy.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const timeval bound { 10, 0 };
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&proxy), sizeof proxy) != 0)
            return UniqueFd();
        const QByteArray host = QUrl(url).authority().toUtf8();
        const QByteArray request = "GET " + url.toUtf8() + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
        if (::send(fd.get(), request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
            return UniqueFd();
        // The answer is read to its end (the core closes its side after it).
        char buffer[4096];
        while (::recv(fd.get(), buffer, sizeof buffer, 0) > 0) {
        }
        return fd;
    }

    QString originUrl(const QString &path) const { return u"http://127.0.0.1:%1/%2"_s.arg(origin->port()).arg(path); }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        setUp(CoreProgram::referenceWithHooks);
        fakes->durations = CoreDurations {}.scaledDown(4);
        fakes->durations.exitWait = 10s;
        fakes->durations.quitKillWait = 10s;
        origin = std::make_unique<ScriptedHttpServer>();
        origin->setReply(ScriptedReply::json(200, "{}"));
    }

    void cleanup()
    {
        origin.reset();
        tearDown();
    }

    void requestsOfARunningCore()
    {
        const auto core = startCore();
        CoreCommands actions(*core);
        UiContext context { *core, actions, clipboard };
        std::unique_ptr<QWidget> window(UiTestSupport::makePage(DS::Scheme::light, { 908, 860 }));
        auto *view = new RequestsView(context, *names, window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window->show();
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::running(), 10000);

        // The clients keep their sockets until their program is named: its name reaches the
        // records after each connection has closed, and the rows move under it.
        std::vector<UniqueFd> clients;
        for (const QString &url : { originUrl(u"first"_s), originUrl(u"second"_s), u"http://blocked.example/"_s }) {
            clients.push_back(fetchHolding(url));
            QVERIFY(clients.back().get() >= 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(view->model()->shownCount(), 3, 15000);
        const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        QTRY_COMPARE_WITH_TIMEOUT(view->model()->header(0).process, std::optional(program), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(view->model()->header(0).count, 3, 15000);
        QCOMPARE(view->model()->resets(), 0);
        clients.clear();

        // Newest first: the rejection, then the two loopback requests, under one application.
        const QList<qint64> ids = view->model()->shownIds();
        QVERIFY(ids.at(0) > ids.at(1) && ids.at(1) > ids.at(2));
        const Connection *rejected = view->model()->connection(*view->model()->rowOf(ids.at(0)));
        QVERIFY(rejected);
        QCOMPARE(rejected->outbound, u"REJECT"_s);
        QCOMPARE(OutboundTag::dotTone(rejected->outbound), DS::ColorToken::fail);
        const Connection *direct = view->model()->connection(*view->model()->rowOf(ids.at(1)));
        QCOMPARE(direct->outbound, u"DIRECT"_s);
        QCOMPARE(OutboundTag::dotTone(direct->outbound), DS::ColorToken::ok);
        QCOMPARE(view->model()->isHeader(0), true);
        QCOMPARE(view->model()->header(0).count, 3);
        QCOMPARE(view->header()->subtitle(), u"3 个请求"_s);

        view->select(ids.at(1));
        QCOMPARE(view->detail()->groupTitles().first(), u"路由"_s);
        QCOMPARE(view->detail()->groupTitles().last(), u"请求"_s);
        QCOMPARE(view->detail()->rows(u"请求"_s).at(3).second, direct->target);
        QCOMPARE(view->detail()->rows(u"路由"_s).at(0).second, u"FINAL"_s);

        // Clearing empties the page; later requests appear.
        view->clearButton()->click();
        QVERIFY(core->live().connections().isEmpty());
        QCOMPARE(view->model()->rowCount(), 0);
        QVERIFY(view->detail()->showsEmptyState());
        fetch(originUrl(u"third"_s));
        QTRY_COMPARE_WITH_TIMEOUT(view->model()->shownCount(), 1, 15000);
        QVERIFY(!view->model()->shownIds().contains(ids.at(1)));

        // Paused: Core keeps the new request, the page does not show it until resumed.
        view->pauseButton()->click();
        fetch(originUrl(u"fourth"_s));
        QTRY_COMPARE_WITH_TIMEOUT(core->live().connections().size(), 2, 15000);
        QCOMPARE(view->model()->shownCount(), 1);
        view->pauseButton()->click();
        QCOMPARE(view->model()->shownCount(), 2);

        window.reset();
        core->run().stopForQuit();
    }
};

PALVEX_TEST_MAIN(TestRequestsViewE2E)
#include "tst_requestsviewe2e.moc"
