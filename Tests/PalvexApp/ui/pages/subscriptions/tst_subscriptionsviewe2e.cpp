// The subscriptions page on a real Core running the reference core, with a file:// subscription:
// "全部更新" while it runs, the banner of a node the source gained and its dismissal, the rename
// sheet refusing a taken name and then renaming every reference, and a confirmed delete; an
// address edit to a server that fails, and "全部更新" while no core runs.
#include "ui/pages/subscriptions/SubscriptionCard.h"
#include "ui/pages/subscriptions/SubscriptionNoticeBanner.h"
#include "ui/pages/subscriptions/SubscriptionSheets.h"
#include "ui/pages/subscriptions/SubscriptionsView.h"

#include "config/ConfigText.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/Routing.h"
#include "engine/SettingsKeys.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/SheetBlocks.h"
#include "ui/context/UiContext.h"
#include "shell/LocalizationSetup.h"
#include "shell/Localizer.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "IdleUiParts.h"
#include "ScriptedHttpServer.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "Platform/ToolRunner.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using TestSupport::ScopedEnv;

namespace {

constexpr int coreTimeout = 20000;

// The page over `core`, shown at 900×800 in the light scheme.
struct ShownPage {
    explicit ShownPage(Core &core) : commands(core), context { core, commands, clipboard }
    {
        auto *layout = new QVBoxLayout(window.get());
        view = new SubscriptionsView(context, {}, window.get());
        layout->addWidget(view);
        window->show();
    }
    // The card of the subscription `name`, if the page shows one.
    SubscriptionCard *card(const QString &name) const
    {
        for (SubscriptionCard *c : view->cards())
            if (c->source().name == name)
                return c;
        return nullptr;
    }

    CoreCommands commands;
    IdleClipboard clipboard;
    UiContext context;
    std::unique_ptr<QWidget> window { UiTestSupport::makePage(DS::Scheme::light, { 900, 800 }) };
    SubscriptionsView *view = nullptr;
};

} // namespace

class TestSubscriptionsViewE2E : public QObject, CoreFixture {
    Q_OBJECT

    QString source;

    QString sourceURL() const { return QUrl::fromLocalFile(source).toString(QUrl::FullyEncoded); }
    QString text() const { return QString::fromUtf8(TestSupport::readFile(profile)); }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        setUp(CoreProgram::referenceWithHooks);
        source = home->path() + u"/sub.list"_s;
        TestSupport::writeFile(source, "HK 01 = http, 127.0.0.1, 3128\n");
        const QByteArray general = "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort())
            + "\nhttp-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort()) + "\nloglevel = info\n";
        TestSupport::writeFile(profile, general + "\n[Proxy]\nA = http, 127.0.0.1, 3130\n\n[Subscription]\nSub = policy-path=\""
                + sourceURL().toUtf8() + "\", update-interval=86400\n\n[Proxy Group]\nPick = select, A, @Sub/HK%2001, DIRECT\n\n"
                                         "[Rule]\nFINAL,Pick\n");
    }

    void cleanup()
    {
        Localization::install(nullptr);
        tearDown();
    }

    void updateNoticeRenameDelete()
    {
        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
        services.tools = std::make_shared<ProcessToolRunner>();
        Core core(*defaults, std::nullopt, std::nullopt, false, services);
        core.run().start(false);
        QVERIFY(QTest::qWaitFor([&] { return core.state() == Core::State::running() && core.routing().policiesLoaded(); }, coreTimeout));
        ShownPage page(core);
        SubscriptionsView *view = page.view;
        QCOMPARE(view->cards().size(), 1);

        // The first update records what the core reports; the node the source gains then shows.
        CapsuleButton *update = view->updateButton();
        QTRY_VERIFY_WITH_TIMEOUT(update->isEnabled(), coreTimeout);
        update->click();
        QCOMPARE(update->text(), u"正在更新…"_s);
        QVERIFY(!update->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(update->isEnabled(), coreTimeout);
        QCOMPARE(view->error(), std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(view->cards().at(0)->model().nodes.value, u"1 个"_s, coreTimeout);
        QVERIFY(view->banners().isEmpty());

        TestSupport::writeFile(source, "HK 01 = http, 127.0.0.1, 3128\nHK 02 = http, 127.0.0.1, 3129\n");
        update->click();
        QTRY_VERIFY_WITH_TIMEOUT(update->isEnabled() && !view->banners().isEmpty(), coreTimeout);
        QCOMPARE(view->cards().at(0)->model().nodes.value, u"2 个"_s);
        QCOMPARE(view->subtitle(), u"1 个订阅 · 2 个节点"_s);
        QCOMPARE(view->banners().size(), 1);
        QCOMPARE(view->banners().at(0)->titleText(), u"「Sub」已更新：新增 1 个节点"_s);
        view->banners().at(0)->closeButton()->click();
        QVERIFY(core.config().subscriptionNotices().isEmpty());
        QVERIFY(view->banners().isEmpty());

        // A taken name is refused and the sheet stays; a free one renames every reference.
        view->openRename(view->cards().at(0)->source());
        auto *sheet = qobject_cast<SubscriptionRenameSheet *>(view->sheet());
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->isVisible());
        sheet->nameField()->setText(u"A"_s);
        sheet->save();
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->busy(), coreTimeout);
        QCOMPARE(sheet->error(), std::optional(u"名称「A」已被使用"_s));
        QVERIFY(sheet->isVisible());
        QPointer<QDialog> closing(sheet);
        sheet->nameField()->setText(u"Sub2"_s);
        sheet->save();
        QTRY_VERIFY_WITH_TIMEOUT(!closing, coreTimeout);
        QCOMPARE(ConfigText::lines(u"Subscription", text()),
                 QStringList { u"Sub2 = policy-path=\""_s + sourceURL() + u"\", update-interval=86400"_s });
        QCOMPARE(ConfigText::lines(u"Proxy Group", text()), QStringList { u"Pick = select, A, @Sub2/HK%2001, DIRECT"_s });
        QTRY_COMPARE(view->cards().size(), 1);
        QCOMPARE(view->cards().at(0)->source().name, u"Sub2"_s);

        // A confirmed delete takes the line and its members.
        view->confirmDelete(view->cards().at(0)->source());
        view->confirmation()->findChild<QPushButton *>(u"confirmSubscriptionDelete"_s)->click();
        QTRY_VERIFY_WITH_TIMEOUT(view->cards().isEmpty(), coreTimeout);
        QCOMPARE(view->error(), std::nullopt);
        QVERIFY(ConfigText::lines(u"Subscription", text()).isEmpty());
        QCOMPARE(ConfigText::lines(u"Proxy Group", text()), QStringList { u"Pick = select, A, DIRECT"_s });
        QCOMPARE(view->header()->subtitle(), u"尚未添加订阅"_s);

        page.window.reset();
        core.run().stopForQuit();
    }

    // A subscription added while the page is shown: its card shows the nodes the core took in
    // with the add, on the page as it is, long before the next poll of the statuses.
    void addedSubscriptionCardFollows()
    {
        fakes->durations.subscriptionInterval = std::chrono::minutes(10);
        const QString added = home->path() + u"/added.list"_s;
        TestSupport::writeFile(added, "JP 01 = http, 127.0.0.1, 3141\nJP 02 = http, 127.0.0.1, 3142\nJP 03 = http, 127.0.0.1, 3143\n");
        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
        services.tools = std::make_shared<ProcessToolRunner>();
        Core core(*defaults, std::nullopt, std::nullopt, false, services);
        core.run().start(false);
        QVERIFY(QTest::qWaitFor([&] { return core.state() == Core::State::running() && core.routing().policiesLoaded(); }, coreTimeout));
        ShownPage page(core);
        SubscriptionsView *view = page.view;
        QCOMPARE(view->cards().size(), 1);

        QCOMPARE(QCoro::waitFor(core.config().addSubscription(u"Added"_s, QUrl::fromLocalFile(added).toString(QUrl::FullyEncoded), {}, {}, 24)),
            std::nullopt);
        const auto card = [&] { return page.card(u"Added"_s); };
        QTRY_VERIFY(card());
        QTRY_COMPARE_WITH_TIMEOUT(card()->model().nodes.value, u"3 个"_s, coreTimeout);

        page.window.reset();
        core.run().stopForQuit();
    }

    // A start whose new source cannot be downloaded: the card shows the failure as the core
    // reports it, without waiting for the next poll, and the notice of it asks for nothing: no
    // modal dialog, no sheet over the page.
    void startWithAFailingNewSource()
    {
        fakes->durations.subscriptionInterval = std::chrono::minutes(10);
        ScriptedHttpServer server;
        server.setHandler([](const RecordedRequest &) {
            ScriptedReply reply;
            reply.status = 404;
            reply.reason = "Not Found";
            reply.body = "gone";
            return reply;
        });
        QString text = this->text();
        text.replace(u"[Subscription]\n"_s, u"[Subscription]\nGone = policy-path=\"http://127.0.0.1:"_s
                + QString::number(server.port()) + u"/gone\", update-interval=86400\n"_s);
        TestSupport::writeFile(profile, text.toUtf8());

        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
        services.tools = std::make_shared<ProcessToolRunner>();
        Core core(*defaults, std::nullopt, std::nullopt, false, services);
        ShownPage page(core);
        core.run().start(false);
        QVERIFY(QTest::qWaitFor([&] { return core.state() == Core::State::running(); }, coreTimeout));
        const auto card = [&] { return page.card(u"Gone"_s); };
        QVERIFY(card());
        QTRY_VERIFY_WITH_TIMEOUT(card()->model().failure, coreTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(core.problemNotice(), coreTimeout);
        QVERIFY(core.problemNotice()->passive);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);

        page.window.reset();
        core.run().stopForQuit();
    }

    // "全部更新" with one source that hangs: the update ends when that download times out (the
    // core's test hook shortens it), the other source's new node is taken in, the page names only
    // the source that failed, and its notice goes once that source is healthy again.
    void updateWithOneSourceHanging()
    {
        const ScopedEnv limits("PALVEX_TEST_DOWNLOAD_TIMEOUT_MS", "1500;6000");
        bool hang = true;
        ScriptedHttpServer server;
        server.setHandler([&hang](const RecordedRequest &) {
            ScriptedReply reply;
            reply.headers = { { "Content-Type", "text/plain" } };
            if (hang) {
                reply.chunks.append({ 0, "SL 01 = http, 127.0.0.1, 3140\n" });
                reply.keepOpen = true;
            } else {
                reply.body = "SL 01 = http, 127.0.0.1, 3140\n";
            }
            return reply;
        });
        const QString slow = u"http://127.0.0.1:"_s + QString::number(server.port()) + u"/slow"_s;
        QString text = this->text();
        text.replace(u"[Subscription]\n"_s, u"[Subscription]\nSlow = policy-path=\""_s + slow + u"\", update-interval=86400\n"_s);
        TestSupport::writeFile(profile, text.toUtf8());

        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
        services.tools = std::make_shared<ProcessToolRunner>();
        Core core(*defaults, std::nullopt, std::nullopt, false, services);
        hang = false; // the start fetches both
        core.run().start(false);
        QVERIFY(QTest::qWaitFor([&] { return core.state() == Core::State::running() && core.routing().policiesLoaded(); }, coreTimeout));
        ShownPage page(core);
        SubscriptionsView *view = page.view;
        QCOMPARE(view->cards().size(), 2);
        CapsuleButton *update = view->updateButton();
        QTRY_VERIFY_WITH_TIMEOUT(update->isEnabled(), coreTimeout);

        hang = true;
        TestSupport::writeFile(source, "HK 01 = http, 127.0.0.1, 3128\nHK 02 = http, 127.0.0.1, 3129\n");
        update->click();
        QTRY_VERIFY_WITH_TIMEOUT(update->isEnabled(), coreTimeout);
        QVERIFY(view->error());
        QVERIFY2(view->error()->startsWith(u"subscription \"Slow\": "_s), qPrintable(*view->error()));
        QVERIFY2(!view->error()->contains(u"Sub"_s + u'"'), qPrintable(*view->error()));
        const auto card = [&](const QString &name) { return page.card(name); };
        QTRY_COMPARE_WITH_TIMEOUT(card(u"Sub"_s)->model().nodes.value, u"2 个"_s, coreTimeout);
        bool taken = false;
        for (const SubscriptionNode &node : core.config().catalogNodes())
            taken |= node.name == u"HK 02"_s;
        QVERIFY(taken);
        QVERIFY(card(u"Slow"_s)->model().failure);
        const QString hint = card(u"Slow"_s)->model().failure->hintText();
        QVERIFY2(!hint.contains(u"。；"_s), qPrintable(hint));

        // The source answers again and an update started elsewhere (the menu bar) fetches it: its
        // card turns healthy and the page's notice of it goes.
        hang = false;
        QCOMPARE(QCoro::waitFor(core.config().updateSubscriptions()), std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(!card(u"Slow"_s)->model().failure, coreTimeout);
        QCOMPARE(view->error(), std::nullopt);

        page.window.reset();
        core.run().stopForQuit();
    }

    // An address edit to a server answering 500: refused in the sheet with the download's cause,
    // and nothing changes: the profile, the options of the groups the source feeds (one of them fed
    // by it alone), and the card's nodes. The same edit to a working address then saves. In both
    // languages: the sheet's words are the interface's.
    void addressEditToAFailingServerIsRefused_data()
    {
        QTest::addColumn<bool>("english");
        QTest::newRow("zh") << false;
        QTest::newRow("en") << true;
    }

    void addressEditToAFailingServerIsRefused()
    {
        QFETCH(bool, english);
        if (english)
            Localization::install(std::make_shared<Localizer>(true,
                LocalizationSetup::readTable(LocalizationSetup::tablePath(QStringLiteral(PALVEX_BUNDLE_DIR "/Resources"))),
                PlatformWords(u"/opt/palvex"_s)));
        fakes->durations.subscriptionInterval = std::chrono::minutes(10);
        ScriptedHttpServer server;
        bool failing = true;
        server.setHandler([&failing](const RecordedRequest &) {
            ScriptedReply reply;
            if (failing) {
                reply.status = 500;
                reply.reason = "Internal Server Error";
                reply.body = "broken";
            } else {
                reply.headers = { { "Content-Type", "text/plain" } };
                reply.body = "JP 01 = http, 127.0.0.1, 3150\n";
            }
            return reply;
        });
        QString text = this->text();
        text.replace(u"Pick = select, A, @Sub/HK%2001, DIRECT\n"_s, u"Pick = select, DIRECT, A, @Sub/HK%2001\nOnly = select, use=Sub\n"_s);
        TestSupport::writeFile(profile, text.toUtf8());

        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
        services.tools = std::make_shared<ProcessToolRunner>();
        Core core(*defaults, std::nullopt, std::nullopt, false, services);
        core.run().start(false);
        QVERIFY(QTest::qWaitFor([&] { return core.state() == Core::State::running() && core.routing().policiesLoaded(); }, coreTimeout));
        ShownPage page(core);
        SubscriptionsView *view = page.view;
        const auto card = [&] { return page.card(u"Sub"_s); };
        QVERIFY(card());
        QTRY_COMPARE_WITH_TIMEOUT(card()->model().nodes.value, u"1 个"_s, coreTimeout);
        const auto options = [&](const QString &group) {
            QStringList names;
            for (const PolicyGroup &g : core.routing().groups())
                if (g.group == group)
                    for (const GroupOption &option : g.options)
                        names.append(option.name);
            return names;
        };
        const QStringList only = options(u"Only"_s);
        const QStringList pick = options(u"Pick"_s);
        QCOMPARE(only, QStringList { u"@Sub/HK%2001"_s });
        const QByteArray before = TestSupport::readFile(profile);

        const QString failingURL = u"http://127.0.0.1:"_s + QString::number(server.port()) + u"/sub"_s;
        view->openEdit(card()->source());
        auto *sheet = qobject_cast<SubscriptionEditSheet *>(view->sheet());
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->isVisible());
        sheet->urlField()->setText(failingURL);
        sheet->save();
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->busy(), coreTimeout);
        QVERIFY(sheet->isVisible());
        QVERIFY(sheet->error());
        QVERIFY2(sheet->error()->startsWith(u"订阅没有保存\n"_s), qPrintable(*sheet->error()));
        QVERIFY2(sheet->error()->contains(u"HTTP 500"_s), qPrintable(*sheet->error()));
        QCOMPARE(sheet->urlField()->text(), failingURL);
        // Shown naming the source and what its cause means, in the interface's language.
        QVERIFY(sheet->footer()->errorView());
        const auto *headline = sheet->footer()->errorView()->findChild<TokenLabel *>(u"errorHeadline"_s);
        QVERIFY(headline);
        QCOMPARE(headline->text(), english ? u"The subscription “Sub” could not be downloaded: The subscription server is unavailable for now"_s
                                           : u"订阅「Sub」下载失败：订阅服务器暂时不可用"_s);
        QVERIFY(!server.requests.isEmpty());
        QCOMPARE(TestSupport::readFile(profile), before);
        QCOMPARE(options(u"Only"_s), only);
        QCOMPARE(options(u"Pick"_s), pick);
        QCOMPARE(card()->model().nodes.value, u"1 个"_s);
        QVERIFY(!card()->model().failure);

        // The server answers: the same edit saves, and the card follows the new source.
        failing = false;
        QPointer<QDialog> closing(sheet);
        sheet->save();
        QTRY_VERIFY_WITH_TIMEOUT(!closing, coreTimeout);
        QCOMPARE(ConfigText::lines(u"Subscription", this->text()),
                 QStringList { u"Sub = policy-path=\""_s + failingURL + u"\", update-interval=86400"_s });
        QTRY_COMPARE_WITH_TIMEOUT(options(u"Only"_s), QStringList { u"@Sub/JP%2001"_s }, coreTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(card()->model().nodes.value, u"1 个"_s, coreTimeout);
        QVERIFY(!card()->model().failure);

        page.window.reset();
        core.run().stopForQuit();
    }

    // "全部更新" while no core runs and a source's server answers 500: the page shows the failure
    // the core's refresh gave, and it stays once the catalogue is read again; the card shows the
    // failed update, with the nodes downloaded before.
    void updateWhileStoppedReportsTheFailure()
    {
        ScriptedHttpServer server;
        bool failing = false;
        server.setHandler([&failing](const RecordedRequest &) {
            ScriptedReply reply;
            if (failing) {
                reply.status = 500;
                reply.reason = "Internal Server Error";
                reply.body = "broken";
            } else {
                reply.headers = { { "Content-Type", "text/plain" } };
                reply.body = "SV 01 = http, 127.0.0.1, 3160\n";
            }
            return reply;
        });
        QString text = this->text();
        text.replace(u"[Subscription]\n"_s, u"[Subscription]\nServed = policy-path=\"http://127.0.0.1:"_s
                + QString::number(server.port()) + u"/served\", update-interval=86400\n"_s);
        TestSupport::writeFile(profile, text.toUtf8());

        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
        services.tools = std::make_shared<ProcessToolRunner>();
        Core core(*defaults, std::nullopt, std::nullopt, false, services);
        ShownPage page(core);
        SubscriptionsView *view = page.view;
        const auto card = [&] { return page.card(u"Served"_s); };
        QVERIFY(card());
        // The page's catalogue read downloads the source once.
        QTRY_COMPARE_WITH_TIMEOUT(card()->model().nodes.value, u"1 个"_s, coreTimeout);
        QVERIFY(!card()->model().failure);
        QVERIFY(!core.config().loadingCatalog() || QTest::qWaitFor([&] { return !core.config().loadingCatalog(); }, coreTimeout));

        failing = true;
        CapsuleButton *update = view->updateButton();
        QTRY_VERIFY_WITH_TIMEOUT(update->isEnabled(), coreTimeout);
        update->click();
        QTRY_VERIFY_WITH_TIMEOUT(update->isEnabled(), coreTimeout);
        QVERIFY(view->error());
        QVERIFY2(view->error()->contains(u"subscription \"Served\": HTTP 500"_s), qPrintable(*view->error()));
        // The catalogue read that follows the update reports the failed refresh too.
        QTRY_VERIFY_WITH_TIMEOUT(card()->model().failure, coreTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(!core.config().loadingCatalog(), coreTimeout);
        QVERIFY(view->error());
        QCOMPARE(card()->model().nodes.value, u"1 个"_s);
        bool failed = false;
        for (const SubscriptionStatus &status : core.config().subscriptions())
            failed |= status.group == u"Served"_s && status.lastError == u"HTTP 500"_s;
        QVERIFY(failed);

        // Healthy again: the next update clears both.
        failing = false;
        update->click();
        QTRY_VERIFY_WITH_TIMEOUT(update->isEnabled() && !card()->model().failure, coreTimeout);
        QCOMPARE(view->error(), std::nullopt);
    }
};

PALVEX_TEST_MAIN(TestSubscriptionsViewE2E)
#include "tst_subscriptionsviewe2e.moc"
