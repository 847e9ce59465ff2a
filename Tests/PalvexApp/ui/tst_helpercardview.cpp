// The settings page's daemon card as drawn: the reason under the row is coloured as what it says.
// A state's reason takes the chip's tone (a daemon installed but not running is a warning); the
// message of a failed action of the card is a failure whatever the chip shows.
#include "../system/HelperBundle.h"

#include "ui/kit/DesignSystem.h"
#include "ui/kit/Notices.h"
#include "ui/shell/MaintenanceCardViews.h"

#include "engine/Core.h"
#include "system/HelperReadiness.h"
#include "system/HelperSettings.h"

#include "Platform/Defaults.h"

#include "CoreFakes.h"
#include "SystemFakes.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QLabel>
#include <QTest>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(DS::ColorToken)

class TestHelperCardView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void reasonTakesTheStatesColour_data()
    {
        QTest::addColumn<bool>("answers"); // the daemon answers on its socket
        QTest::addColumn<bool>("managed"); // a service manager starts it
        QTest::addColumn<bool>("uninstallFails");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<DS::ColorToken>("tone");

        QTest::newRow("installed, not running: a warning") << false << false << false << u"未运行"_s << DS::ColorToken::warn;
        QTest::newRow("registered, not answering: a failure") << false << true << false << u"错误"_s << DS::ColorToken::fail;
        QTest::newRow("not running, a failed uninstall") << false << false << true << u"未运行"_s << DS::ColorToken::fail;
        QTest::newRow("ready, a failed uninstall") << true << true << true << u"已就绪"_s << DS::ColorToken::fail;
    }
    void reasonTakesTheStatesColour()
    {
        QFETCH(bool, answers);
        QFETCH(bool, managed);
        QFETCH(bool, uninstallFails);
        QFETCH(QString, badge);
        QFETCH(DS::ColorToken, tone);

        TestSupport::TempHome home;
        CoreFakes fakes;
        const std::unique_ptr<Defaults> defaults = Defaults::inMemory();
        Core core { *defaults, fakes.paths.profilesDirectory, std::nullopt, false, fakes.services() };
        HelperBundle bundle;
        FakeHelperClient client;
        if (!answers)
            client.readyResult = ServiceError { u"helper: no daemon at /run/palvex/helper.sock"_s, HelperIssue::missing };
        FakeDaemonService service;
        FakeCompatibilityHelper installed;
        installed.isInstalled = true;
        installed.isManaged = managed;
        if (uninstallFails)
            installed.uninstallResult = ServiceError { u"操作已取消"_s };
        HelperReadiness readiness { client, service, installed, bundle.path(), bundle.path() };
        HelperSettings helper(readiness);
        std::unique_ptr<QWidget> page(UiTestSupport::makePage(DS::Scheme::light, { 720, 200 }));
        auto *card = new HelperCardView(core, helper, page.get());
        page->show();

        helper.refresh();
        QTRY_VERIFY(!helper.busy());
        if (uninstallFails) {
            helper.uninstall();
            QTRY_VERIFY(!helper.busy());
            QVERIFY(helper.actionError());
        }
        card->refresh();
        auto *reason = card->findChild<QLabel *>(u"helperReason"_s);
        QVERIFY(reason);
        QVERIFY(reason->isVisible());
        QVERIFY(!reason->text().isEmpty());
        QCOMPARE(card->findChild<StatusBadge *>(u"helperBadge"_s)->text(), badge);
        const QColor shown = reason->palette().color(QPalette::WindowText);
        QCOMPARE(shown, DS::color(tone, reason));
        // Warning and failure are told apart in both schemes.
        QVERIFY(DS::color(DS::ColorToken::warn, reason) != DS::color(DS::ColorToken::fail, reason));
    }
};

PALVEX_TEST_MAIN(TestHelperCardView)
#include "tst_helpercardview.moc"
