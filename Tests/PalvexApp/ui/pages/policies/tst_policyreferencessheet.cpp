// The references sheet over scripted operations: the request that opens it (the profile as read,
// an unreadable profile that opens nothing), the references view (chain, rules, parent groups, the
// notice for an unused group, "完成" that only closes), and the rule form: the prompt that follows
// the rule type, the link sent with the request's path and text, Core's message keeping the form,
// and a busy sheet that nothing dismisses.
#include "ui/pages/policies/PolicyReferencesSheet.h"
#include "ui/pages/policies/PolicyReferencesTexts.h"

#include "config/PolicyMessages.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/kit/SheetBlocks.h"

#include "CoreFixture.h"
#include "IdleUiParts.h"
#include "ScriptedCoreActions.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "shell/Localizer.h"

#include "Platform/Localization.h"

#include <QComboBox>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
namespace T = PolicyReferencesTexts;

namespace {

// Streaming is named by two rules and by the Proxy group, Idle by nothing, and FINAL points at
// Proxy; the references each test expects follow from these lines.
const QByteArray profileText = "[Proxy]\nHK 01 = http, 127.0.0.1, 3128\n\n[Proxy Group]\n"
                               "Streaming = select, HK 01, @Sub/JP%2001\nProxy = select, Streaming, DIRECT\n"
                               "Idle = select, HK 01\n\n"
                               "[Rule]\nDOMAIN-SUFFIX,example.com,Streaming\nPROCESS-NAME,player,Streaming\nFINAL,Proxy\n";

// Builds a select group as Core reports it, with both optional fields of every option left empty.
PolicyGroup live(const QString &name, const QString &selected, const QStringList &options)
{
    PolicyGroup group;
    group.group = name;
    group.type = u"select"_s;
    group.selected = selected;
    for (const QString &option : options)
        group.options.append(GroupOption{option, std::nullopt, std::nullopt});
    return group;
}

PolicyOrganization organization()
{
    // Proxy selects Streaming and Streaming selects its imported option, which gives the chain the
    // references view shows first.
    return PolicyOrganization(StructuredConfig(QString::fromUtf8(profileText)),
                              {live(u"Proxy"_s, u"Streaming"_s, {u"Streaming"_s, u"DIRECT"_s}),
                               live(u"Streaming"_s, u"@Sub/JP%2001"_s, {u"HK 01"_s, u"@Sub/JP%2001"_s}),
                               live(u"Idle"_s, u"HK 01"_s, {u"HK 01"_s})},
                              {});
}

// Returns an empty string when the footer has no error view or no headline, so a missing error
// fails the compare rather than dereferencing null.
QString footerError(PolicyReferencesSheet &sheet)
{
    QWidget *view = sheet.footer()->errorView();
    auto *headline = view ? view->findChild<TokenLabel *>(u"errorHeadline"_s) : nullptr;
    return headline ? headline->text() : QString();
}

} // namespace

class TestPolicyReferencesSheet : public QObject, CoreFixture {
    Q_OBJECT

    std::unique_ptr<Core> core;
    ScriptedCoreActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<QWidget> window;

    // Returns nullptr when no request can be made, as for an unreadable profile. The sheet is a
    // child of the window, so cleanup's reset of the window deletes it.
    PolicyReferencesSheet *open(const QString &name, bool linkRule)
    {
        std::optional<PolicyReferenceRequest> request = PolicyReferenceRequest::make(*core, name, organization(), linkRule);
        if (!request)
            return nullptr;
        auto *sheet = new PolicyReferencesSheet(*context, std::move(*request), window.get());
        sheet->open();
        return sheet;
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        setUp(CoreProgram::placeholder, profileText);
        core = makeCore();
        // Releasing whatever a previous test left waiting keeps its answer from arriving in this
        // one, before the records are cleared.
        while (actions.release(u"left over"_s)) { }
        actions.calls.clear();
        actions.expectedTexts.clear();
        context = std::make_unique<UiContext>(UiContext{*core, actions, clipboard});
        window.reset(UiTestSupport::makePage(DS::Scheme::light, {900, 800}));
        window->show();
    }

    void cleanup()
    {
        // The window and its sheets go first, while the context and the core they refer to still
        // exist.
        window.reset();
        context.reset();
        core.reset();
        tearDown();
    }

    void requestReadsTheProfile()
    {
        const auto request = PolicyReferenceRequest::make(*core, u"Streaming"_s, organization(), true);
        QVERIFY(request);
        // The request carries the path and the text as read when it was made; once the file is
        // removed, make fails and the core keeps an error.
        QCOMPARE(request->path, core->config().configPath());
        QCOMPARE(request->text, QString::fromUtf8(profileText));
        QVERIFY(request->linkRule);
        QVERIFY(QFile::remove(profile));
        QVERIFY(!PolicyReferenceRequest::make(*core, u"Streaming"_s, organization(), true));
        QVERIFY(core->lastActionError().has_value());
    }

    // The title is the group's label: a profile's own group by its name, an imported one as its
    // subscription, its name and the one " · 策略组" the label carries.
    void titleIsTheGroupsLabel_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("linkRule");
        QTest::addColumn<QString>("title");
        QTest::newRow("own group") << u"Streaming"_s << false << u"Streaming"_s;
        QTest::newRow("own group, rule form") << u"Streaming"_s << true << u"Streaming"_s;
        // An imported name is shown as its subscription and its group, with the label's suffix
        // added once; the check below makes sure the suffix is not doubled.
        QTest::newRow("imported group") << u"@SubB/group/Auto"_s << false << u"SubB / Auto · 策略组"_s;
    }

    void titleIsTheGroupsLabel()
    {
        QFETCH(QString, name);
        QFETCH(bool, linkRule);
        QFETCH(QString, title);
        PolicyReferencesSheet *sheet = open(name, linkRule);
        QVERIFY(sheet);
        QCOMPARE(sheet->windowTitle(), title);
        auto *header = sheet->findChild<SheetHeader *>();
        QVERIFY(header);
        QStringList texts;
        for (const TokenLabel *label : header->findChildren<TokenLabel *>())
            texts << label->text();
        QVERIFY2(texts.contains(title), qPrintable(texts.join(u" | "_s)));
        QVERIFY(!texts.join(u'|').contains(u"策略组 · 策略组"_s));
    }

    void twoRulesAndOneParent()
    {
        PolicyReferencesSheet *sheet = open(u"Streaming"_s, false);
        // The chain comes first, then the rules naming the group in profile order, then the groups
        // that use it. FINAL,Proxy names Proxy, not Streaming, so it is absent.
        QCOMPARE(sheet->referenceTexts(),
                 (QStringList{u"Streaming → Sub / JP 01"_s, u"规则：DOMAIN-SUFFIX example.com"_s,
                              u"规则：PROCESS-NAME player"_s, u"被策略组引用：Proxy"_s}));
        // Without the rule form there is no type picker, and the primary button only accepts.
        QVERIFY(!sheet->ruleTypePicker());
        QCOMPARE(sheet->primaryButton()->text(), T::done);
        QSignalSpy accepted(sheet, &QDialog::accepted);
        sheet->primaryButton()->click();
        QCOMPARE(accepted.size(), 1);
        QVERIFY(actions.calls.isEmpty()); // nothing is saved from here
    }

    void unreferencedShowsTheNotice()
    {
        PolicyReferencesSheet *sheet = open(u"Idle"_s, false);
        // No rule or group names Idle, so the notice stands in place of the rule and parent lines.
        QCOMPARE(sheet->referenceTexts(), (QStringList{u"Idle → HK 01"_s, T::unreferenced}));
    }

    void promptFollowsTheRuleType()
    {
        PolicyReferencesSheet *sheet = open(u"Streaming"_s, true);
        QCOMPARE(sheet->primaryButton()->text(), T::saveRule);
        QComboBox *type = sheet->ruleTypePicker();
        // There are three types. With the picker untouched, the link below uses DOMAIN-SUFFIX;
        // index 1 is DOMAIN and index 2 is PROCESS-NAME.
        QCOMPARE(type->count(), 3);
        QCOMPARE(sheet->valueField()->promptText(), u"例如 example.com"_s);
        type->setCurrentIndex(2);
        // setCurrentIndex alone does not emit activated, which Qt sends only for a user's choice,
        // so the test emits it to reach the sheet's handler.
        Q_EMIT type->activated(2);
        QCOMPARE(sheet->usage().ruleType, u"PROCESS-NAME"_s);
        QCOMPARE(sheet->valueField()->promptText(), Localization::translate(T::processExample));
        type->setCurrentIndex(1);
        Q_EMIT type->activated(1);
        QCOMPARE(sheet->usage().ruleType, u"DOMAIN"_s);
        QCOMPARE(sheet->valueField()->promptText(), u"例如 example.com"_s);
    }

    // The process example names a program the user's desktop has, in both languages.
    void processExampleIsALinuxProgram()
    {
        for (const bool english : {false, true}) {
            StringsFile::Entries entries;
            // The English entry for the process example names another program, yet the prompt must
            // read firefox in both languages.
            if (english)
                entries = {{T::processExample, u"e.g. Safari"_s}};
            Localization::install(std::make_shared<Localizer>(english, entries, PlatformWords(u"/opt/palvex"_s)));
            QCOMPARE(Localization::translate(PolicyReferencesSheet::valuePrompt(u"PROCESS-NAME"_s)),
                     english ? u"e.g. firefox"_s : u"例如 firefox"_s);
        }
        // Removes the installed localizer so later tests do not translate through this one.
        Localization::install(nullptr);
    }

    void linkIsBusyUntilCoreAnswers()
    {
        PolicyReferencesSheet *sheet = open(u"Streaming"_s, true);
        QSignalSpy accepted(sheet, &QDialog::accepted);
        QSignalSpy rejected(sheet, &QDialog::rejected);
        sheet->valueField()->setText(u"a/b"_s);
        QTest::keyClick(sheet, Qt::Key_Return);
        QVERIFY(sheet->busy());
        // The link waits unanswered, carrying the untouched type, the field's text and the
        // profile's path.
        QCOMPARE(actions.waiting(),
                 QStringList{u"linkPolicyRule Streaming rule DOMAIN-SUFFIX a/b "_s + core->config().configPath()});
        // The profile text read when the request was made goes with the link.
        QCOMPARE(actions.expectedTexts, QStringList{QString::fromUtf8(profileText)});
        // While the sheet is busy, Cancel, Escape, close and the primary button all leave it open,
        // with the one link waiting and nothing rejected.
        sheet->cancelButton()->click();
        QTest::keyClick(sheet, Qt::Key_Escape);
        QVERIFY(!sheet->close());
        sheet->primaryButton()->click();
        QVERIFY(sheet->isVisible());
        QCOMPARE(actions.waiting().size(), 1);
        QCOMPARE(rejected.size(), 0);

        // Core's message answers the link: the sheet keeps the form and the typed text, and shows
        // the message translated in its footer.
        QVERIFY(actions.release(PolicyMessages::invalidDomain));
        // The answer arrives on a later turn of the event loop, so the test waits for it.
        QTRY_VERIFY(!sheet->busy());
        QCOMPARE(sheet->error(), std::optional(PolicyMessages::invalidDomain));
        QCOMPARE(footerError(*sheet), u"请填写域名，如 example.com"_s);
        QVERIFY(sheet->isVisible());
        QCOMPARE(sheet->valueField()->text(), u"a/b"_s);

        sheet->valueField()->setText(u"example.org"_s);
        sheet->primaryButton()->click();
        // A release with no message lets the link succeed, which accepts the sheet and clears the
        // error.
        QVERIFY(actions.release());
        QTRY_COMPARE(accepted.size(), 1);
        QCOMPARE(sheet->error(), std::nullopt);
    }

    void cancelClosesWhileIdle()
    {
        PolicyReferencesSheet *sheet = open(u"Streaming"_s, true);
        QSignalSpy rejected(sheet, &QDialog::rejected);
        // While the sheet is idle, Cancel rejects at once and nothing is sent.
        sheet->cancelButton()->click();
        QCOMPARE(rejected.size(), 1);
        QVERIFY(actions.calls.isEmpty());
    }
};

PALVEX_TEST_MAIN(TestPolicyReferencesSheet)
#include "tst_policyreferencessheet.moc"
