// What the maintenance cards show, as tables over their models.
#include "shell/DiagnosticsExporter.h"
#include "shell/MaintenanceCards.h"

#include <QTest>
#include <QTimeZone>

using namespace Qt::StringLiterals;
using namespace MaintenanceCards;

// These declarations let HelperStatus and Tone be used as QTest data columns and fetched with
// QFETCH and QTEST.
Q_DECLARE_METATYPE(HelperStatus)
Q_DECLARE_METATYPE(MaintenanceCards::Tone)

class TestMaintenanceCards : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void updateCardTable()
    {
        // An unconfigured build: apart from version and channel, the input keeps its defaults, so
        // there is no badge, the check button is disabled with help saying updates are not set up,
        // and the automatic-update switch is disabled.
        UpdateInput none;
        none.version = u"1.4.0"_s;
        none.channel = u"正式版"_s;
        const UpdateCard bare = updateCard(none);
        QCOMPARE(bare.icon, u"arrow.down.circle"_s);
        // The detail line joins the version and the channel with " · ".
        QCOMPARE(bare.detail, u"1.4.0 · 正式版"_s);
        QVERIFY(!bare.badge);
        QCOMPARE(bare.checkTitle, u"检查更新…"_s);
        QCOMPARE(bare.checkHelp, u"此构建未配置软件更新"_s);
        QVERIFY(!bare.checkEnabled);
        QVERIFY(bare.caption.isEmpty()); // the divider follows the first row directly
        QVERIFY(!bare.automaticEnabled);
        QCOMPARE(bare.automaticDetail, u"发现新版本时在应用内提示，由你决定何时安装"_s);

        // Starting from a copy of the bare input, this configures updates, finds a newer version
        // and marks a session in progress. The icon becomes the filled variant, the badge names
        // the new version, and the check button opens the update window instead of checking.
        UpdateInput found = none;
        found.configured = true;
        found.canCheck = true;
        found.availableVersion = u"1.5.0"_s;
        found.automaticUpdates = true;
        found.sessionInProgress = true;
        const UpdateCard pending = updateCard(found);
        QCOMPARE(pending.icon, u"arrow.down.circle.fill"_s);
        QCOMPARE(pending.badge, std::optional(u"新版本 1.5.0"_s));
        QCOMPARE(pending.checkTitle, u"查看更新…"_s);
        QCOMPARE(pending.checkHelp, u"打开软件更新窗口"_s);
        QVERIFY(pending.checkEnabled);
        QVERIFY(pending.automaticEnabled);
        QCOMPARE(pending.automaticDetail, u"在后台下载新版本，下次退出 Palvex 时自动安装"_s);
        // There are two caption lines: one because lastCheck is still unset, one because a session
        // is in progress.
        QCOMPARE(pending.caption, (QStringList { u"尚未检查更新"_s, u"软件更新正在进行，请查看更新窗口"_s }));

        // Once the found version is ready, the badge changes to its downloaded form. With the
        // session over and a check time set, one caption line remains; only its last-check prefix
        // is compared, so the test does not pin how the time is formatted.
        found.availableReady = true;
        found.sessionInProgress = false;
        found.lastCheck = QDateTime(QDate(2026, 3, 4), QTime(5, 6), QTimeZone::utc());
        const UpdateCard ready = updateCard(found);
        QCOMPARE(ready.badge, std::optional(u"1.5.0 已下载"_s));
        QCOMPARE(ready.caption.size(), 1);
        QVERIFY(ready.caption.constFirst().startsWith(u"上次检查："_s));
    }

    // The first five columns are the card's inputs, in the order helperCard takes them; the rest
    // are what the card should show. Only the ready state makes the main button non-prominent, and
    // canUninstall false disables uninstall.
    void helperCardTable_data()
    {
        QTest::addColumn<HelperStatus>("status");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("canUninstall");
        QTest::addColumn<bool>("takeoverBusy");
        QTest::addColumn<bool>("coreInUse");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<MaintenanceCards::Tone>("tone");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("help");
        QTest::addColumn<bool>("prominent");
        QTest::addColumn<bool>("mainEnabled");
        QTest::addColumn<bool>("uninstallEnabled");
        // The same text is expected as uninstallHelp whenever coreInUse is set.
        const QString inUse = u"维护辅助程序前，请先关闭系统代理和增强模式"_s;
        QTest::newRow("not installed") << HelperStatus::notInstalled() << false << false << false << false << u"未安装"_s
                                       << Tone::off << u"安装辅助程序"_s
                                       << u"系统代理与增强模式共用辅助程序，首次批准后，切换模式无需重复输入管理员密码"_s
                                       << true << true << false;
        QTest::newRow("needs approval") << HelperStatus::needsApproval() << false << true << false << false
                                        << u"待批准"_s << Tone::warn << u"打开系统设置"_s
                                        << u"请在系统设置 › 通用 › 登录项与扩展中允许 Palvex 在后台运行，然后返回此处"_s
                                        << true << true << true;
        QTest::newRow("ready") << HelperStatus::ready() << false << true << false << false << u"已就绪"_s << Tone::ok
                               << u"刷新状态"_s << u"辅助程序已获授权，可切换系统代理和增强模式，无需重复输入密码"_s
                               << false << true << true;
        QTest::newRow("failed") << HelperStatus::failed(u"连接被拒绝"_s) << false << true << false << false << u"错误"_s
                                << Tone::fail << u"修复辅助程序"_s << u"连接被拒绝"_s << true << true << true;
        // Installed where nothing starts it: not an error. This bundle's files only want starting
        // (the button looks again); another bundle's are reinstalled first.
        const QString command = u"env -i /opt/palvex/helper/PalvexHelper"_s;
        const QString start = u"此系统未运行 systemd，辅助程序不会自动启动。请在终端以管理员身份运行：\n"_s + command;
        // notRunning with its second argument true changes only the main title, from refreshing
        // the status to repairing; the badge, tone and help stay the same.
        QTest::newRow("not running") << HelperStatus::notRunning(command) << false << true << false << false << u"未运行"_s
                                     << Tone::warn << u"刷新状态"_s << start << true << true << true;
        QTest::newRow("not running, another bundle's") << HelperStatus::notRunning(command, true) << false << true << false
                                                       << false << u"未运行"_s << Tone::warn << u"修复辅助程序"_s << start
                                                       << true << true << true;
        // busy changes the main title to the working text and disables both buttons, while the
        // help keeps the status's own words.
        QTest::newRow("busy keeps the status help") << HelperStatus::ready() << true << true << false << false
                                                    << u"已就绪"_s << Tone::ok << u"正在处理…"_s
                                                    << u"辅助程序已获授权，可切换系统代理和增强模式，无需重复输入密码"_s
                                                    << false << false << false;
        // takeoverBusy disables both buttons but leaves the title and help as they are.
        QTest::newRow("switching") << HelperStatus::ready() << false << true << true << false << u"已就绪"_s << Tone::ok
                                   << u"刷新状态"_s << u"辅助程序已获授权，可切换系统代理和增强模式，无需重复输入密码"_s
                                   << false << false << false;
        // coreInUse replaces the main help with the in-use message and disables both buttons, even
        // for a failure that would otherwise offer a repair.
        QTest::newRow("core in use") << HelperStatus::failed(u"x"_s) << false << true << false << true << u"错误"_s
                                     << Tone::fail << u"修复辅助程序"_s << inUse << true << false << false;
    }
    void helperCardTable()
    {
        QFETCH(HelperStatus, status);
        QFETCH(bool, busy);
        QFETCH(bool, canUninstall);
        QFETCH(bool, takeoverBusy);
        QFETCH(bool, coreInUse);
        const HelperCard card = helperCard({ status, busy, canUninstall, takeoverBusy, coreInUse });
        QTEST(card.badge, "badge");
        QTEST(card.tone, "tone");
        QTEST(card.mainTitle, "title");
        QTEST(card.mainHelp, "help");
        QTEST(card.mainProminent, "prominent");
        QTEST(card.mainEnabled, "mainEnabled");
        QTEST(card.uninstallEnabled, "uninstallEnabled");
        QCOMPARE(card.uninstallHelp, coreInUse ? u"维护辅助程序前，请先关闭系统代理和增强模式"_s : u"卸载辅助程序"_s);
        // A failure's reason is in words under the row, also while the button's help says why it waits.
        const QString reason = status.kind == HelperStatus::Kind::failed ? status.message
            : status.kind == HelperStatus::Kind::notRunning
            ? u"此系统未运行 systemd，辅助程序不会自动启动。请在终端以管理员身份运行：\n"_s + status.message
            : QString();
        QCOMPARE(card.reason, reason);

        // A failed action of the card (an uninstall without a polkit authority) is its message only:
        // the badge and the main button stay the daemon's.
        const HelperCard failedAction
            = helperCard({ status, busy, canUninstall, takeoverBusy, coreInUse, u"Cancelled"_s });
        QTEST(failedAction.badge, "badge");
        QTEST(failedAction.tone, "tone");
        QTEST(failedAction.mainTitle, "title");
        QCOMPARE(failedAction.reason, u"Cancelled"_s);
    }

    void diagnosticsCardTable()
    {
        using Kind = DiagnosticsExportState::Kind;
        // The default state is idle: the export button is enabled and no bottom inset is reserved.
        const DiagnosticsCard idle = diagnosticsCard({});
        QCOMPARE(idle.buttonTitle, u"导出诊断信息…"_s);
        QVERIFY(idle.buttonEnabled);
        QCOMPARE(idle.bottomInset, 0);
        // Exporting disables the button and reserves a 16-point inset below it, as a failed export
        // does too; a finished export shows the idle title again.
        const DiagnosticsCard exporting = diagnosticsCard({ Kind::exporting, {} });
        QCOMPARE(exporting.buttonTitle, u"正在导出…"_s);
        QVERIFY(!exporting.buttonEnabled);
        QCOMPARE(exporting.bottomInset, 16);
        QCOMPARE(diagnosticsCard(DiagnosticsExportState::failed(u"x"_s)).bottomInset, 16);
        QCOMPARE(diagnosticsCard(DiagnosticsExportState::exported(u"/a/b.zip"_s)).buttonTitle, u"导出诊断信息…"_s);

        // clearsOnExport is true for an export failure's message, false for another action's
        // message and false when there is no message.
        QVERIFY(clearsOnExport(u"导出诊断信息失败：磁盘已满"_s));
        QVERIFY(!clearsOnExport(u"代理模式没有切换：端口被占用"_s));
        QVERIFY(!clearsOnExport(std::nullopt));
        // exportedTitle shows only the file name after the exported label, and exportedFolder
        // gives the file's parent directory.
        QCOMPARE(exportedTitle(u"/home/u/logs/Palvex-diag-X.zip"_s), u"已导出 · Palvex-diag-X.zip"_s);
        QCOMPARE(exportedFolder(u"/home/u/logs/Palvex-diag-X.zip"_s), u"/home/u/logs"_s);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestMaintenanceCards)
#include "tst_maintenancecards.moc"
