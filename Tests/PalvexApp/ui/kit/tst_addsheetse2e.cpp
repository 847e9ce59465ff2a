// The add sheets submitting to a real Core as the pages feed them, with the reference core's
// tools: an ss line typed into the node sheet lands in Work.conf's [Proxy] and final group and
// closes the sheet; a line without a name shows the format error with its example and leaves every
// byte of the file; a subscription sheet adds a local node list. Also the sheets' sizes.
#include "ui/kit/AddSheets.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/kit/SheetBlocks.h"
#include "ui/kit/SheetSizing.h"
#include "ui/pages/lists/KitFeeds.h"

#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/SettingsKeys.h"
#include "shell/LocalizationSetup.h"
#include "shell/Localizer.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "Platform/ToolRunner.h"
#include "config/ConfigText.h"
#include "IdleUiParts.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using TestSupport::ScopedEnv;

namespace {

// Records copied texts, as in the unit tests, instead of using a real clipboard.
struct RecordingClipboard : Clipboard {
    QStringList texts;
    void setText(const QString &text) override { texts << text; }
};

// A minimal profile: one proxy A, a select group Proxy over A and DIRECT, and a FINAL rule to
// Proxy. Tests compare the file against these exact bytes to show that a refused attempt wrote
// nothing.
const QByteArray profileText = "[General]\nloglevel = info\n\n[Proxy]\nA = http, 127.0.0.1, 3128\n\n"
                               "[Proxy Group]\nProxy = select, A, DIRECT\n\n[Rule]\nFINAL,Proxy\n";

} // namespace

// CoreFixture supplies the home, defaults, fakes and profile members, as well as setUp and
// tearDown.
class TestAddSheetsE2E : public QObject, CoreFixture {
    Q_OBJECT

    std::unique_ptr<Core> core;
    RecordingClipboard clipboard;

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    // Each test gets a fresh Work.conf, selected as the config path in the defaults. The process
    // tool runner replaces the fake tools so that the reference core's programs really run. The
    // Core is built last, after the settings it reads are in place.
    void init()
    {
        setUp(CoreProgram::reference);
        profile = home->dataHome() + u"/Palvex/profiles/Work.conf"_s;
        TestSupport::writeFile(profile, profileText);
        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
        services.tools = std::make_shared<ProcessToolRunner>();
        core = std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, services);
    }

    void cleanup()
    {
        // The Core is destroyed before tearDown removes the fixture it was built on.
        core.reset();
        tearDown();
    }

    void nodeLineAdded()
    {
        // The sheet is fed the same way a page feeds it, so the attempt edits the real profile.
        AddNodeSheet sheet(clipboard, KitFeeds::addNode(core->config()));
        QSignalSpy accepted(&sheet, &QDialog::accepted);
        // The line ends in a newline, yet it is stored without one, as the check below shows.
        sheet.inputField()->setText(u"HK = ss, hk.example.com, 8388, encrypt-method=aes-256-gcm, password=pw\n"_s);
        sheet.footer()->primaryButton()->click();
        // The long timeout leaves room for the real tools to run.
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, 20000);
        const QString text = QString::fromUtf8(TestSupport::readFile(profile));
        QVERIFY2(ConfigText::lines(u"Proxy", text)
                     .contains(u"HK = ss, hk.example.com, 8388, encrypt-method=aes-256-gcm, password=pw"_s),
            qPrintable(text));
        // The new node is appended to Proxy, the group the FINAL rule uses.
        QVERIFY(ConfigText::lines(u"Proxy Group", text).contains(u"Proxy = select, A, DIRECT, HK"_s));
        QVERIFY(!sheet.footer()->errorView());
    }

    void missingNameShowsTheExample()
    {
        AddNodeSheet sheet(clipboard, KitFeeds::addNode(core->config()));
        // The line has no "name =" part, so it triggers the format error that shows the example.
        sheet.inputField()->setText(u"ss, hk.example.com, 8388"_s);
        sheet.footer()->primaryButton()->click();
        QTRY_VERIFY(!sheet.busy());
        QVERIFY(sheet.footer()->errorView());
        auto *copy = sheet.footer()->errorView()->findChild<QAbstractButton *>(u"copyExample"_s);
        QVERIFY(copy);
        copy->click();
        QCOMPARE(clipboard.texts.value(0), AddSheetTexts::exampleLine);
        QCOMPARE(sheet.inputField()->text(), u"ss, hk.example.com, 8388"_s);
        // The file is byte-for-byte unchanged, so the failed attempt wrote nothing.
        QCOMPARE(TestSupport::readFile(profile), profileText);
    }

    void subscriptionAdded()
    {
        // A local file serves as the subscription source and is passed as a fully encoded file
        // URL.
        const QString list = home->path() + u"/nodes.txt"_s;
        TestSupport::writeFile(list, "N1 = http, 127.0.0.1, 3131\n");
        AddSubscriptionSheet sheet(clipboard, KitFeeds::addSubscription(core->config()));
        QSignalSpy accepted(&sheet, &QDialog::accepted);
        sheet.urlField()->setText(QUrl::fromLocalFile(list).toString(QUrl::FullyEncoded));
        sheet.nameField()->setText(u"Feed"_s);
        sheet.footer()->primaryButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, 20000);
        const QString text = QString::fromUtf8(TestSupport::readFile(profile));
        // The subscription is stored as the first line of the Subscription section, under its
        // given name with a policy-path value.
        QVERIFY2(ConfigText::lines(u"Subscription", text).value(0).startsWith(u"Feed = policy-path="_s), qPrintable(text));
    }

    // A name already borne by a policy group is refused in the sheet, in the interface language;
    // the sheet stays open with what was typed, and the profile keeps every byte.
    void subscriptionNamedLikeAGroup_data()
    {
        // For the English row, an English localizer is installed before the sheet is built; the
        // Chinese row uses the default texts.
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("headline");
        QTest::newRow("Chinese") << false << u"名称「Proxy」已被使用"_s;
        QTest::newRow("English") << true << u"The name “Proxy” is already taken"_s;
    }

    void subscriptionNamedLikeAGroup()
    {
        QFETCH(bool, english);
        QFETCH(QString, headline);
        if (english) {
            Localization::install(std::make_shared<Localizer>(true,
                LocalizationSetup::readTable(LocalizationSetup::tablePath(QStringLiteral(PALVEX_BUNDLE_DIR "/Resources"))),
                PlatformWords(u"/opt/palvex"_s)));
        }
        // Removes the installed localizer after every row, even one that fails, so later tests see
        // the default texts.
        const auto restore = qScopeGuard([] { Localization::install(nullptr); });
        const QString list = home->path() + u"/nodes.txt"_s;
        TestSupport::writeFile(list, "N1 = http, 127.0.0.1, 3131\n");
        AddSubscriptionSheet sheet(clipboard, KitFeeds::addSubscription(core->config()));
        QSignalSpy accepted(&sheet, &QDialog::accepted);
        sheet.urlField()->setText(QUrl::fromLocalFile(list).toString(QUrl::FullyEncoded));
        // The same name as the Proxy group in the profile.
        sheet.nameField()->setText(u"Proxy"_s);
        sheet.footer()->primaryButton()->click();
        QTRY_VERIFY(!sheet.busy());
        QVERIFY(sheet.footer()->errorView());
        // The headline label is found by its object name, which keeps the check independent of the
        // layout.
        const auto *shown = sheet.footer()->errorView()->findChild<TokenLabel *>(u"errorHeadline"_s);
        QVERIFY(shown);
        QCOMPARE(shown->text(), headline);
        QCOMPARE(accepted.size(), 0);
        QCOMPARE(sheet.nameField()->text(), u"Proxy"_s);
        QCOMPARE(TestSupport::readFile(profile), profileText);
    }

    // Fitted at 540 and 560, as tall as their content; the interval pop-up as tall as the field
    // beside it.
    void sizes()
    {
        // The node sheet must be 540 wide and exactly as tall as its sizer's content height at
        // that width.
        AddNodeSheet node(clipboard, KitFeeds::addNode(core->config()));
        node.show();
        QVERIFY(QTest::qWaitForWindowExposed(&node));
        QCOMPARE(node.width(), 540);
        auto *fitted = node.findChild<FittedSheetSizer *>();
        QVERIFY(fitted);
        QCOMPARE(node.height(), fitted->contentHeight(540));
        AddSubscriptionSheet subscription(clipboard, KitFeeds::addSubscription(core->config()));
        subscription.show();
        QVERIFY(QTest::qWaitForWindowExposed(&subscription));
        QCOMPARE(subscription.width(), 560);
        // The interval well matches the user-agent well in height. Their bottoms line up in sheet
        // coordinates, where each well's bottom in its parent is shifted by that parent's offset
        // in the sheet.
        QCOMPARE(subscription.intervalPicker()->well()->height(), subscription.userAgentField()->well()->height());
        QCOMPARE(subscription.intervalPicker()->well()->geometry().bottom()
                + subscription.intervalPicker()->mapTo(&subscription, QPoint()).y(),
            subscription.userAgentField()->well()->geometry().bottom()
                + subscription.userAgentField()->mapTo(&subscription, QPoint()).y());
    }
};

// Builds the test's main function, which runs the TestAddSheetsE2E slots.
PALVEX_TEST_MAIN(TestAddSheetsE2E)
#include "tst_addsheetse2e.moc"
