// The DNS cache page end to end: the reference core as a child preloads three cached entries
// (one name as A and AAAA); the page reads them over loopback HTTP, flushes them, and pauses
// once the core stops.
#include "ui/pages/dns/DNSView.h"
#include "ui/pages/dns/DnsCacheModel.h"

#include "engine/Core.h"
#include "engine/SettingsKeys.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/context/UiContext.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "IdleUiParts.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "Platform/Clock.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::ScopedEnv;

namespace {

// The reference core child reads this JSON through the PALVEX_TEST_FIXTURE variable. Its dns list
// holds example.com as both AAAA and A, plus cdn.example.net with two answers.
QByteArray fixture()
{
    return R"({"active":[],"recent":[],"dns":[)"
           R"({"name":"example.com","type":"AAAA","ttl":300,"answers":["2001:db8::1"]},)"
           R"({"name":"cdn.example.net","type":"A","ttl":60,"answers":["198.51.100.7","198.51.100.8"]},)"
           R"({"name":"example.com","type":"A","ttl":120,"answers":["93.184.216.34"]})"
           R"(],"traffic":{"up":0,"down":0}})";
}

// Unlike the helper in the unit test, this accepts a null widget and returns an empty list for it.
QStringList texts(QWidget *widget)
{
    QStringList found;
    if (!widget)
        return found;
    for (QLabel *label : widget->findChildren<QLabel *>())
        found << label->text();
    return found;
}

} // namespace

class TestDNSViewE2E : public QObject, CoreFixture {
    Q_OBJECT

    IdleClipboard clipboard;

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        setUp(CoreProgram::referenceWithHooks);
        // Durations are scaled down by four, but the exit wait and the quit kill wait are then set
        // back to ten seconds each.
        fakes->durations = CoreDurations {}.scaledDown(4);
        fakes->durations.exitWait = 10s;
        fakes->durations.quitKillWait = 10s;
    }

    void cleanup() { tearDown(); }

    void readFlushAndStop()
    {
        const QString fixtureFile = home->path() + u"/fixture.json"_s;
        TestSupport::writeFile(fixtureFile, fixture());
        // The variable is set for the rest of this scope, so the core child started below inherits
        // it.
        ScopedEnv hook("PALVEX_TEST_FIXTURE", fixtureFile.toUtf8());
        // The profile puts the API and HTTP listeners on two free loopback ports.
        writeProfile((u"[General]\napi-listen = 127.0.0.1:"_s + QString::number(TestSupport::freeLoopbackPort())
                         + u"\nhttp-listen = 127.0.0.1:"_s + QString::number(TestSupport::freeLoopbackPort()) + u"\n"_s)
                .toUtf8());
        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
        // The fake clock is replaced by the system clock for this core.
        services.clock = std::make_shared<SystemClock>();
        auto core = std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, services);
        // Real core commands take the place of the scripted actions, so reads and flushes go over
        // loopback HTTP.
        CoreCommands actions(*core);
        UiContext context { *core, actions, clipboard };
        core->run().start(false);
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::running(), 10000);

        std::unique_ptr<QWidget> window(UiTestSupport::makePage(DS::Scheme::light, { 908, 700 }));
        // The options are left at their defaults, so the real pause between reads applies, and the
        // waits below allow up to 15 s.
        auto *view = new DNSView(context, {}, window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window->show();

        QTRY_COMPARE_WITH_TIMEOUT(view->model()->rowCount(), 3, 15000);
        QStringList ids;
        for (const DNSCacheEntry &row : view->model()->rows())
            ids << row.id();
        // cdn.example.net sorts before example.com, and for example.com A comes before AAAA.
        QCOMPARE(ids, (QStringList { u"A:cdn.example.net"_s, u"A:example.com"_s, u"AAAA:example.com"_s }));
        QCOMPARE(view->footerText(), u"显示 3 / 3 条缓存"_s);
        QCOMPARE(view->refreshText(), u"每秒自动刷新"_s);

        QTRY_VERIFY_WITH_TIMEOUT(view->flushButton()->isEnabled(), 5000);
        view->flushButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(view->footerText(), u"已清空 3 条缓存"_s, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(view->model()->rowCount(), 0, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(texts(view->emptyState()).contains(u"暂无 DNS 缓存"_s), 5000);

        // Stopping the core pauses the loop and clears the rows and the kept entries.
        core->run().stop();
        QTRY_VERIFY_WITH_TIMEOUT(core->state() != Core::State::running(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(texts(view->emptyState()).contains(u"Palvex 未运行"_s), 15000);
        QCOMPARE(view->refreshText(), u"内核停止时暂停刷新"_s);
        QCOMPARE(view->model()->rowCount(), 0);
        QVERIFY(view->entries().isEmpty());

        // The window, and the view with it, is destroyed before the core is stopped for quit.
        window.reset();
        core->run().stopForQuit();
    }
};

PALVEX_TEST_MAIN(TestDNSViewE2E)
#include "tst_dnsviewe2e.moc"
