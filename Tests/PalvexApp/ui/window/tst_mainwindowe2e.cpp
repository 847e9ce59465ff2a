// The main window end to end: the reference core as a child, a temporary home, and the system
// proxy in the daemon's file backend (only the daemon's write is done here, by a writer of that
// file). The pill starts the core and turns the proxy on; a second click turns the proxy off and
// leaves the core running, with no notice about a stopped core.
#include "ui/window/MainWindow.h"
#include "ui/window/Sidebar.h"
#include "ui/window/StatusFooter.h"
#include "ui/window/ToolbarPills.h"
#include "ui/window/WindowBanners.h"

#include "engine/Core.h"
#include "engine/TakeoverOperations.h"
#include "engine/TakeoverState.h"
#include "engine/SettingsKeys.h"
#include "system/SystemProxy.h"
#include "ui/context/UiContext.h"

#include "PalvexHelperShared/FileProxyBackend.h"
#include "PalvexHelperShared/ProxyKeys.h"

#include "Platform/Defaults.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "FileBackendTakeover.h"
#include "TestSupport.h"
#include "UiTestSupport.h"
#include "IdleUiParts.h"

#include <QApplication>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::ScopedEnv;

class MainWindowE2ETest : public QObject, CoreFixture {
    Q_OBJECT

    QString document;
    quint16 httpPort = 0;

    ProxyConfiguration proxies() const { return FileProxyBackend(document).copyServices().value(0).proxies; }

private Q_SLOTS:
    void initTestCase()
    {
        UiTestSupport::setUpRendering();
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void init()
    {
        setUp(CoreProgram::reference);
        fakes->durations.exitWait = 10s;
        httpPort = TestSupport::freeLoopbackPort();
        TestSupport::writeFile(profile,
            (u"[General]\napi-listen = 127.0.0.1:"_s + QString::number(TestSupport::freeLoopbackPort())
                + u"\nhttp-listen = 127.0.0.1:"_s + QString::number(httpPort) + u"\nsocks5-listen = 127.0.0.1:"_s
                + QString::number(TestSupport::freeLoopbackPort()) + u"\nloglevel = info\n\n[Rule]\nFINAL,DIRECT\n"_s)
                .toUtf8());

        document = home->path() + u"/network-services.json"_s;
        TestSupport::writeFile(document, R"({"services":[{"id":"eth","name":"Wired","enabled":true,"proxies":{}}]})");
        FileBackendTakeover::install(*fakes, document);
    }

    void cleanup() { tearDown(); }

    void pillTurnsTheProxyOnAndOff()
    {
        defaults->setString(SettingsKeys::configPath.name, profile);
        auto core = std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, fakes->services());
        CoreCommands actions(*core);
        IdleClipboard clipboard;
        UiContext context { *core, actions, clipboard };
        auto window = std::make_unique<MainWindow>(context, MainWindowOptions {});
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        SystemProxyPill *pill = window->pills()->systemProxy();
        StatusFooter *footer = window->sidebar()->footer();
        QTRY_VERIFY_WITH_TIMEOUT(pill->isEnabled(), 10000);
        QVERIFY(!pill->isOn());
        QCOMPARE(footer->stateText(), u"已停止"_s);

        QTest::mouseClick(pill, Qt::LeftButton);
        // At once: the pending target is shown.
        QVERIFY(pill->isOn());
        QCOMPARE(footer->stateText(), u"运行中"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!core->takeover().workerRunning(), 30000);
        QVERIFY2(!core->lastActionError(), qPrintable(core->lastActionError().value_or(QString())));
        QCOMPARE(core->state(), Core::State::running());
        QVERIFY(core->takeover().systemProxyOn());
        QVERIFY(pill->isOn());
        QCOMPARE(footer->stateText(), u"运行中"_s);
        QCOMPARE(proxies().value(ProxyKeys::httpPort), ProxyValue(int(httpPort)));
        const qint64 pid = core->run().childPid();
        QVERIFY(pid > 0);

        // Off: the core runs on and no notice says the proxy lacks a core.
        QTRY_VERIFY_WITH_TIMEOUT(pill->isEnabled() && core->takeoverOperations().canToggleTakeover(), 10000);
        QTest::mouseClick(pill, Qt::LeftButton);
        QVERIFY(!pill->isOn());
        QCOMPARE(window->banners()->coreStoppedNotice(), nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!core->takeover().workerRunning(), 30000);
        QVERIFY(!core->lastActionError());
        QVERIFY(!core->takeover().systemProxyOn());
        QVERIFY(proxies().isEmpty());
        QCOMPARE(core->state(), Core::State::running());
        QCOMPARE(core->run().childPid(), pid);
        QCOMPARE(footer->stateText(), u"运行中"_s);
        QVERIFY(!pill->isOn());
        QCOMPARE(window->banners()->coreStoppedNotice(), nullptr);
        window.reset();
        core->run().stopForQuit();
    }
};

PALVEX_TEST_MAIN(MainWindowE2ETest)
#include "tst_mainwindowe2e.moc"
