// The proxy chain editor end to end with the reference core's `catalog` and `check`: a profile
// with the ss nodes A and B and a file:// subscription Sub offers both kinds of node; choosing A,
// then HK 01, and saving writes the chain and closes the sheet; a change on disk after the editor
// opened is refused with Core's message and the hops stay.
#include "ui/pages/nodes/ChainEditorRequest.h"
#include "ui/pages/nodes/ProxyChainEditor.h"
#include "ui/pages/nodes/ProxyChainHopRow.h"

#include "config/ConfigText.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/SettingsKeys.h"
#include "ui/context/UiContext.h"

#include "CoreFixture.h"
#include "IdleUiParts.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "Platform/ToolRunner.h"

#include <QComboBox>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Bound in milliseconds for each wait on work that runs through the reference core's catalog and
// check. Every QTRY_*_WITH_TIMEOUT in this file uses it in place of QTest's default timeout.
constexpr int coreTimeout = 20000;

// Picks a node for one hop by the picker's item data, which is the node id and not its label. It
// then waits until the editor's hops() reflect the choice. The index must be above 0, so a node
// found only at index 0, or not found at all (-1), fails the test with the node id as its message.
void choose(ProxyChainEditor &editor, int hop, const QString &node)
{
    QComboBox *picker = editor.rows().at(hop)->picker();
    const int index = picker->findData(node);
    QVERIFY2(index > 0, qPrintable(node));
    picker->setCurrentIndex(index);
    QTRY_COMPARE(editor.hops().at(hop).node, node);
}

} // namespace

class TestChainEditorE2E : public QObject, CoreFixture {
    Q_OBJECT

    QByteArray text;

    // Uses the fixture's fake services except for tools, where a ProcessToolRunner makes the
    // reference core program actually run. The config path setting is pointed at the fixture's
    // profile first, because the Core is built from those defaults.
    std::unique_ptr<Core> makeRealCore()
    {
        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
        services.tools = std::make_shared<ProcessToolRunner>();
        return std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, services);
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        setUp(CoreProgram::reference);
        const QString source = home->path() + u"/sub.conf"_s;
        TestSupport::writeFile(source, "[Proxy]\nHK 01 = http, 127.0.0.1, 3128\nJP 01 = http, 127.0.0.1, 3129\n");
        // Each listen port comes from a free loopback port, so the profile names ports that are
        // not in use. The text is kept in a member because changedOnDiskIsRefused appends to it
        // and compares the file against it.
        text = "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort())
            + "\nhttp-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort())
            + "\n\n[Proxy]\nA = ss, 127.0.0.1, 9, encrypt-method=aes-256-gcm, password=a\n"
              "B = ss, 127.0.0.1, 10, encrypt-method=aes-256-gcm, password=b\n\n"
              "[Subscription]\nSub = policy-path=\"file://" + source.toUtf8() + "\", update-interval=3600\n\n"
              "[Proxy Group]\nS = select, A, B, DIRECT\n\n[Rule]\nFINAL,S\n";
        writeProfile(text);
    }

    void cleanup() { tearDown(); }

    void saveThroughTheCore()
    {
        const auto core = makeRealCore();
        CoreCommands actions(*core);
        IdleClipboard clipboard;
        UiContext context { *core, actions, clipboard };
        std::unique_ptr<QWidget> window(UiTestSupport::makePage(DS::Scheme::light, { 900, 800 }));
        window->show();

        // With no group given, the editor starts a new chain, which the save below writes under
        // the name Chain. The editor is parented to the window, so it goes when the window does.
        auto *editor = new ProxyChainEditor(context, *ChainEditorRequest::make(*core, std::nullopt), window.get());
        editor->open();
        QTRY_VERIFY_WITH_TIMEOUT(!editor->loading(), coreTimeout);
        QCOMPARE(editor->error(), std::nullopt);
        QStringList offered;
        for (const ChainNodeChoice &choice : editor->choices())
            offered.append(choice.label());
        // Local nodes come first in profile order, then the subscription's nodes. Each label joins
        // source, upper-case kind and name. An imported node's label shows the plain name HK 01,
        // while the value chosen below is its encoded id @Sub/HK%2001.
        QCOMPARE(offered, (QStringList { u"本地节点 · SS · A"_s, u"本地节点 · SS · B"_s, u"Sub · HTTP · HK 01"_s,
                              u"Sub · HTTP · JP 01"_s }));

        choose(*editor, 0, u"A"_s);
        choose(*editor, 1, u"@Sub/HK%2001"_s);
        QSignalSpy accepted(editor, &QDialog::accepted);
        editor->save();
        // saving() is already true on return from save(), because the write finishes later;
        // accepted fires only after the write succeeds.
        QVERIFY(editor->saving());
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, coreTimeout);
        QCOMPARE(editor->error(), std::nullopt);
        const QString written = QString::fromUtf8(TestSupport::readFile(profile));
        // Only [Proxy Group] changes: the new relay line is appended after S, and the profile up
        // to [Proxy Group] stays byte for byte as written in init.
        QCOMPARE(ConfigText::lines(u"Proxy Group", written),
            (QStringList { u"S = select, A, B, DIRECT"_s, u"Chain = relay, A, @Sub/HK%2001"_s }));
        QVERIFY(written.startsWith(QString::fromUtf8(text.left(text.indexOf("[Proxy Group]")))));
        // The core's chain-update flag is clear again once the save has ended.
        QVERIFY(!core->config().updatingProxyChain());
    }

    void changedOnDiskIsRefused()
    {
        const auto core = makeRealCore();
        CoreCommands actions(*core);
        IdleClipboard clipboard;
        UiContext context { *core, actions, clipboard };
        std::unique_ptr<QWidget> window(UiTestSupport::makePage(DS::Scheme::light, { 900, 800 }));
        window->show();

        auto *editor = new ProxyChainEditor(context, *ChainEditorRequest::make(*core, std::nullopt), window.get());
        editor->open();
        QTRY_VERIFY_WITH_TIMEOUT(!editor->loading(), coreTimeout);
        choose(*editor, 0, u"B"_s);
        choose(*editor, 1, u"A"_s);
        // Rewrites the profile after the editor has loaded it, so the file on disk no longer
        // matches the text the editor read.
        writeProfile(text + "# edited elsewhere\n");
        editor->save();
        QTRY_VERIFY_WITH_TIMEOUT(!editor->saving(), coreTimeout);
        // The refusal leaves the sheet open with Core's changed-on-disk message. Both chosen hops
        // stay, and the file keeps the outside edit untouched.
        QVERIFY(editor->isVisible());
        QCOMPARE(editor->error(), std::optional(ConfigOperations::changedOnDiskMessage));
        QCOMPARE(editor->hops().at(0).node, u"B"_s);
        QCOMPARE(editor->hops().at(1).node, u"A"_s);
        QCOMPARE(TestSupport::readFile(profile), text + "# edited elsewhere\n");
    }
};

PALVEX_TEST_MAIN(TestChainEditorE2E)
#include "tst_chaineditore2e.moc"
