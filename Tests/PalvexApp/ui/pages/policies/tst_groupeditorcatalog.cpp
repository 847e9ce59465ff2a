// The group editor's catalogue from end to end: the sheet's loader asks the operations the
// views are handed (CoreCommands) for the catalogue of a profile text, which the reference core's
// catalog command reads; its groups and chains reach the library and the member rows.
#include "ui/pages/policies/GroupConfigSheet.h"
#include "ui/pages/policies/GroupEditorModels.h"
#include "ui/pages/policies/GroupEditorPanes.h"

#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/CoreServices.h"
#include "engine/SettingsKeys.h"
#include "ui/context/UiContext.h"

#include "CoreFixture.h"
#include "IdleUiParts.h"

#include "Platform/ToolRunner.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Each test gets a fresh fixture: init sets it up on the reference core program and cleanup tears
// it down, so a subscription file or profile written under home does not reach the next test.
class TestGroupEditorCatalog : public QObject, CoreFixture {
    Q_OBJECT

private Q_SLOTS:
    void init() { setUp(CoreProgram::reference); }
    void cleanup() { tearDown(); }

    void catalogOfTheEditedProfile()
    {
        const QString source = home->path() + u"/sub.conf"_s;
        // The subscription file the profile points at holds one proxy, HK 01, and one group, Fast.
        TestSupport::writeFile(source, "[Proxy]\nHK 01 = http, 127.0.0.1, 3128\n\n[Proxy Group]\nFast = select, HK 01\n");
        // This is the profile text being edited, and it is never written as the active profile.
        // Its Sub subscription reads the file above through a file URL. It defines a select group
        // Own and a relay Chain whose second hop is a node of Sub.
        const QString text = u"[Proxy]\nMine = http, 127.0.0.1, 3130\n\n[Subscription]\nSub = policy-path=\"file://"_s
            + source + u"\", update-interval=3600\n\n[Proxy Group]\nOwn = select, Mine, DIRECT\n"
                       "Chain = relay, Mine, @Sub/HK%2001\n\n[Rule]\nFINAL,Own\n"_s;
        // The active profile is set to something unrelated so the catalogue can only come from the
        // text the loader passes, not from whatever the core has loaded.
        writeProfile("[Rule]\nFINAL,DIRECT\n"); // the active profile is another one
        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
        // A real process runner replaces the fake one so the reference core's catalog command
        // actually runs.
        services.tools = std::make_shared<ProcessToolRunner>();
        Core core(*defaults, std::nullopt, std::nullopt, false, services);

        IdleClipboard clipboard;
        // The edited group G mixes a profile group, a profile chain, a node Sub provides and a Sub
        // reference that the catalogue lacks. The loader captures the text by value and asks the
        // core's config operations for its catalogue.
        GroupConfigSheet sheet(clipboard, {ConfigGroup::fromLine(u"G = select, Own, Chain, @Sub/HK%2001, @Sub/Gone"_s).value(),
                                false, {u"DIRECT"_s, u"REJECT"_s, u"Own"_s, u"Chain"_s, u"Mine"_s}, {u"Sub"_s}, {}},
                               [&core, text] { return core.config().subscriptionCatalog(text); }, {});
        sheet.show();
        // Loading runs in the background once the sheet is shown, so the test polls for up to 20
        // seconds before reading the state.
        QTRY_VERIFY_WITH_TIMEOUT(!sheet.state().loadingNodes(), 20000);
        QCOMPARE(sheet.state().nodesError(), std::nullopt);
        QVERIFY(sheet.state().isCatalogLoaded());
        // Own, a select group, counts as a local group, and Chain, a relay, counts as a catalogue
        // chain. Only one node reaches the library.
        QCOMPARE(sheet.state().localGroups(), QSet<QString>({u"Own"_s}));
        QCOMPARE(sheet.state().catalogChains(), QSet<QString>({u"Chain"_s}));
        QCOMPARE(sheet.state().nodes().size(), 1);

        const MemberListModel *members = sheet.members()->model();
        QStringList details;
        QList<bool> missing;
        for (int r = 0; r < members->rowCount(); ++r) {
            details << members->index(r, 0).data(MemberListModel::DetailRole).toString();
            missing << members->index(r, 0).data(MemberListModel::MissingRole).toBool();
        }
        // The rows keep G's member order: a policy group, a chain node, a Sub node labelled by its
        // source, and @Sub/Gone. The last is labelled a local node but flagged missing because no
        // catalogue node has that id.
        QCOMPARE(details, (QStringList {u"策略组"_s, u"链路节点"_s, u"Sub"_s, u"本地节点"_s}));
        QCOMPARE(missing, (QList<bool> {false, false, false, true}));
    }
};

PALVEX_TEST_MAIN(TestGroupEditorCatalog)
#include "tst_groupeditorcatalog.moc"
