// The frame's rules as tables: the other program's proxy entries, which banners show, the system
// proxy pill, the sidebar's help texts, the footer's state and the update banner's texts.
#include "ui/window/WindowRules.h"

#include "shell/LocalizationSetup.h"
#include "shell/Localizer.h"

#include "Platform/Localization.h"

#include <QTest>

using namespace Qt::StringLiterals;
using Kind = CoreState::Kind;

// QTest data columns and QFETCH can only carry types registered as metatypes, so both types used
// as columns here are declared.
Q_DECLARE_METATYPE(CoreState::Kind)
Q_DECLARE_METATYPE(WindowRules::ProxyPillInputs)

namespace {

// Installs a localizer built with the flag false and an empty strings table; every test expects
// the texts under it to come back in Chinese, as the rules write them.
void useChinese()
{
    Localization::install(std::make_shared<Localizer>(false, StringsFile::Entries {}, PlatformWords(u"/opt/palvex"_s)));
}

// Installs a localizer with the flag true and the strings table read from the bundle's Resources
// directory, after which the same keys are expected in English.
void useEnglish()
{
    Localization::install(std::make_shared<Localizer>(true,
        LocalizationSetup::readTable(LocalizationSetup::tablePath(QStringLiteral(PALVEX_BUNDLE_DIR "/Resources"))),
        PlatformWords(u"/opt/palvex"_s)));
}

} // namespace

class WindowRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QTest calls init before every test function and before every data row, so a row that
    // switched to English does not leak into the next one.
    void init() { useChinese(); }
    void cleanupTestCase() { Localization::install(nullptr); }

    // Each row gives a description and the detail expected from it: in the first, taking off the
    // prefix and its outer brackets leaves the two comma-separated entries as they were.
    void otherProxyDetail_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("detail");
        QTest::newRow("two entries") << u"其他代理 (HTTP 10.0.0.2:3128, SOCKS 10.0.0.2:1080)"_s
                                     << u"HTTP 10.0.0.2:3128, SOCKS 10.0.0.2:1080"_s;
        // Only the prefix and one final bracket go: an owner's own brackets stay.
        QTest::newRow("owner with brackets") << u"其他代理 (HTTP tool (beta))"_s << u"HTTP tool (beta)"_s;
        // The prefix words reappearing inside an entry stay, so only the leading occurrence is
        // removed.
        QTest::newRow("the words inside an entry") << u"其他代理 (HTTP 其他代理:8080)"_s << u"HTTP 其他代理:8080"_s;
        // Without a closing bracket the prefix and opening bracket still go and the rest is kept
        // whole.
        QTest::newRow("no closing bracket") << u"其他代理 (HTTP a:1"_s << u"HTTP a:1"_s;
        // Full-width brackets with no prefix do not match the expected form, so the description
        // comes back unchanged.
        QTest::newRow("another form is kept") << u"（HTTP a:1）"_s << u"（HTTP a:1）"_s;
    }
    void otherProxyDetail()
    {
        QFETCH(QString, description);
        QFETCH(QString, detail);
        QCOMPARE(WindowRules::otherProxyDetail(description), detail);
    }

    // The banner is expected only when the proxy is on, no takeover is busy and the core is
    // stopped or failed; every other row breaks one of these.
    void coreStoppedShown_data()
    {
        QTest::addColumn<bool>("proxyOn");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<Kind>("state");
        QTest::addColumn<bool>("shown");
        QTest::newRow("stopped") << true << false << Kind::stopped << true;
        QTest::newRow("failed") << true << false << Kind::failed << true;
        QTest::newRow("starting") << true << false << Kind::starting << false;
        QTest::newRow("running") << true << false << Kind::running << false;
        QTest::newRow("takeover busy") << true << true << Kind::stopped << false;
        QTest::newRow("proxy off") << false << false << Kind::failed << false;
    }
    void coreStoppedShown()
    {
        QFETCH(bool, proxyOn);
        QFETCH(bool, busy);
        QFETCH(Kind, state);
        QFETCH(bool, shown);
        QCOMPARE(WindowRules::coreStoppedShown(proxyOn, busy, state), shown);
    }

    void proxyPill_data()
    {
        QTest::addColumn<WindowRules::ProxyPillInputs>("in");
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("warning");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("help");
        const QString plain = u"把系统的 HTTP/HTTPS/SOCKS 代理指向 Palvex"_s;
        const QString failing = u"系统代理已开启，但内核未运行：网络请求会失败"_s;
        // The base can toggle and has a listener, with every other input left at its default; each
        // later row copies an earlier one and changes a few fields, so that change is what the row
        // tests.
        WindowRules::ProxyPillInputs base;
        base.canToggleTakeover = true;
        base.hasListener = true;

        QTest::newRow("off") << base << false << false << true << plain;
        auto running = base;
        running.displayedOn = running.systemProxyOn = true;
        running.state = Kind::running;
        QTest::newRow("on and running") << running << true << false << true << plain;
        auto stopped = running;
        stopped.state = Kind::stopped;
        // A stopped core while the proxy is on turns both the warning tint and the failing help
        // on.
        QTest::newRow("on, core stopped") << stopped << true << true << true << failing;
        auto failed = running;
        failed.state = Kind::failed;
        QTest::newRow("on, core failed") << failed << true << true << true << failing;
        // Starting: the help warns already, the tint does not.
        auto starting = running;
        starting.state = Kind::starting;
        QTest::newRow("on, core starting") << starting << true << false << true << failing;
        // Built from the stopped row, yet a pending request drops the warning; toggling is not
        // allowed, but a running worker alone keeps the pill enabled.
        auto pending = stopped;
        pending.pending = true;
        pending.canToggleTakeover = false;
        pending.workerRunning = true;
        QTest::newRow("pending: no warning, the worker enables") << pending << true << false << true << plain;
        // The daemon that held it went: shown neither on nor off, with a warning that says so,
        // until a read lands; a request made meanwhile shows its target.
        auto unconfirmed = running;
        unconfirmed.displayedOn = false;
        unconfirmed.unconfirmed = true;
        QTest::newRow("unconfirmed after the daemon went") << unconfirmed << false << true << true
                                                          << u"与辅助程序的连接已断开，系统代理状态未确认，正在重新读取"_s;
        auto unconfirmedPending = unconfirmed;
        unconfirmedPending.displayedOn = unconfirmedPending.pending = unconfirmedPending.workerRunning = true;
        QTest::newRow("unconfirmed, a request pending") << unconfirmedPending << true << false << true << plain;
        // The last three rows each take one condition away from the base: the takeover toggle, the
        // lack of a preview attachment, or the listener, and each disables the pill.
        auto gated = base;
        gated.canToggleTakeover = false;
        QTest::newRow("no switch may act") << gated << false << false << false << plain;
        auto attached = base;
        attached.attached = true;
        QTest::newRow("preview attachment") << attached << false << false << false << plain;
        auto noListener = base;
        noListener.hasListener = false;
        QTest::newRow("no listener") << noListener << false << false << false << plain;
    }
    void proxyPill()
    {
        QFETCH(WindowRules::ProxyPillInputs, in);
        QFETCH(bool, on);
        QFETCH(bool, warning);
        QFETCH(bool, enabled);
        QFETCH(QString, help);
        const WindowRules::ProxyPillLook look = WindowRules::proxyPill(in);
        QCOMPARE(look.on, on);
        QCOMPARE(look.warning, warning);
        QCOMPARE(look.enabled, enabled);
        QCOMPARE(look.help, help);
    }

    // Shown, the shortcut is the Ctrl one; in English the title is English too.
    void sidebarHelp_data()
    {
        // The settings row uses Pane::overview, so the rule is expected to give that pane the
        // settings title and the comma shortcut.
        QTest::addColumn<Pane>("pane");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("chinese");
        QTest::addColumn<QString>("english");
        QTest::newRow("activity") << Pane::activity << u"活动  ⌘1"_s << u"活动  Ctrl+1"_s << u"Activity  Ctrl+1"_s;
        QTest::newRow("dns") << Pane::dns << u"DNS 缓存  ⌘8"_s << u"DNS 缓存  Ctrl+8"_s << u"DNS Cache  Ctrl+8"_s;
        QTest::newRow("profile") << Pane::profile << u"配置  ⌘9"_s << u"配置  Ctrl+9"_s << u"Profile  Ctrl+9"_s;
        QTest::newRow("settings") << Pane::overview << u"设置  ⌘,"_s << u"设置  Ctrl+,"_s << u"Settings  Ctrl+,"_s;
    }
    void sidebarHelp()
    {
        QFETCH(Pane, pane);
        QFETCH(QString, key);
        QFETCH(QString, chinese);
        QFETCH(QString, english);
        QCOMPARE(WindowRules::sidebarHelp(pane), key);
        QCOMPARE(Localization::translateKey(key), chinese);
        // Switches the global localizer mid-row; init restores Chinese before the next row.
        useEnglish();
        QCOMPARE(Localization::translateKey(key), english);
    }

    // Only the kind matters: the failed state is built with a message, yet the expected text is
    // the same short label with no part of that message in it.
    void stateText()
    {
        QCOMPARE(WindowRules::stateText(Kind::stopped), u"已停止"_s);
        QCOMPARE(WindowRules::stateText(Kind::starting), u"启动中…"_s);
        QCOMPARE(WindowRules::stateText(Kind::running), u"运行中"_s);
        QCOMPARE(WindowRules::stateText(CoreState::failed(u"内核启动失败：x"_s).kind()), u"出错"_s);
    }

    // The name is wrapped in corner brackets in Chinese and in curly quotes in English.
    void switchingText()
    {
        QCOMPARE(WindowRules::switchingText(u"Work"_s), u"正在切换到「Work」…"_s);
        useEnglish();
        QCOMPARE(WindowRules::switchingText(u"Work"_s), u"Switching to “Work”…"_s);
    }

    // A row with an empty message stands for no banner at all; its button column is then empty
    // too.
    void updateBanner_data()
    {
        QTest::addColumn<std::optional<QString>>("version");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("dismissed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("button");
        const std::optional<QString> none;
        QTest::newRow("nothing found") << none << false << QString() << QString() << QString();
        QTest::newRow("found") << std::optional(u"2.1"_s) << false << QString() << u"Palvex 2.1 已发布"_s << u"查看更新"_s;
        QTest::newRow("downloaded") << std::optional(u"2.1"_s) << true << QString() << u"Palvex 2.1 已下载，退出时自动安装"_s
                                    << u"立即安装"_s;
        // A version equal to the dismissed one hides the banner, while the next row's newer
        // version brings it back.
        QTest::newRow("dismissed") << std::optional(u"2.1"_s) << false << u"2.1"_s << QString() << QString();
        QTest::newRow("newer than the dismissed") << std::optional(u"2.2"_s) << false << u"2.1"_s << u"Palvex 2.2 已发布"_s
                                                  << u"查看更新"_s;
        QTest::newRow("empty version, nothing dismissed") << std::optional(QString()) << false << QString() << QString()
                                                          << QString();
        // A percent sign in the version must stay literal, so the version is not read as a
        // placeholder such as %2 when the message is built.
        QTest::newRow("a percent sign stays text") << std::optional(u"2.1%2"_s) << false << QString()
                                                   << u"Palvex 2.1%2 已发布"_s << u"查看更新"_s;
    }
    void updateBanner()
    {
        QFETCH(std::optional<QString>, version);
        QFETCH(bool, ready);
        QFETCH(QString, dismissed);
        QFETCH(QString, message);
        QFETCH(QString, button);
        const std::optional<WindowRules::UpdateBannerLook> look = WindowRules::updateBanner(version, ready, dismissed);
        // A banner must exist exactly when the row expects a message, so each row states both
        // presence and content.
        QCOMPARE(look.has_value(), !message.isEmpty());
        if (look)
            QCOMPARE(*look, (WindowRules::UpdateBannerLook { message, button }));
    }

    // In English the downloaded message changes form, and a %@ in the version is expected to
    // survive as plain text too.
    void updateBannerInEnglish()
    {
        useEnglish();
        QCOMPARE(WindowRules::updateBanner(u"2.1"_s, true, QString())->message, u"Palvex 2.1 is downloaded and installs when you quit"_s);
        QCOMPARE(WindowRules::updateBanner(u"2.1%@"_s, false, QString())->message, u"Palvex 2.1%@ is out"_s);
    }
};

PALVEX_TEST_GUILESS_MAIN(WindowRulesTest)
#include "tst_windowrules.moc"
