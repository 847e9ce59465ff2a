// Pictures of the nodes page over the showcase profile and catalogue (catalog.json): every section
// with one node under test and one failed, the subscriptions' nodes searched for "hk", a search
// that matches nothing, a profile without nodes, the catalogue still loading with its error; the
// node detail sheet of a local node with a failed test and of an imported node; and the home
// page's chain card with a chain that Proxy and the global exit use, while a chain update runs.
#include "ShowcaseViews.h"

#include "Showcase.h"

#include "engine/ConfigOperations.h"
#include "engine/CoreStateInjector.h"
#include "engine/Latency.h"
#include "ui/kit/AppActivation.h"
#include "ui/context/UiContext.h"
#include "ui/pages/nodes/NodeDetailSheet.h"
#include "ui/pages/nodes/NodesView.h"
#include "ui/pages/nodes/ProxyChainCard.h"

#include "IdleUiParts.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// One Core in one state for as long as the pictures run.
struct NodesState {
    Showcase::ShowcaseCore showcase;
    IdleCoreActions actions;
    IdleClipboard clipboard;
    AppActivation activation;
    std::unique_ptr<UiContext> context;

    // JP-Tokyo is marked as under test, and SG-01 gets a latency of -1, on top of the Core's
    // existing latencies. The adjust step runs after that, so it can override either. The context
    // is built last, so views read the adjusted state. A null adjust leaves the base state as it
    // is.
    explicit NodesState(const std::function<void(NodesState &, CoreStateInjector &)> &adjust)
    {
        CoreStateInjector inject(*showcase.core);
        inject.setTestingNodes({ u"JP-Tokyo"_s });
        Latency::LatencyMap latencies = showcase.core->latency().nodeLatencies();
        latencies.insert(u"SG-01"_s, -1);
        inject.setNodeLatencies(latencies);
        if (adjust)
            adjust(*this, inject);
        context = std::make_unique<UiContext>(UiContext { *showcase.core, actions, clipboard });
    }

    // A profile of the showcase's directory with this text, made the active one.
    void useProfile(CoreStateInjector &inject, const QString &name, const QByteArray &text)
    {
        // The file is written first, and then the Core is pointed at its path.
        const QString path = showcase.fakes.paths.profilesDirectory + u'/' + name;
        TestSupport::writeFile(path, text);
        inject.setConfigPath(path);
    }
};

NodesState &listed()
{
    // The state is built once, on first use, with no adjustment.
    static NodesState state(nullptr);
    return state;
}

NodesState &empty()
{
    static NodesState state([](NodesState &self, CoreStateInjector &inject) {
        // The profile has only a General section, and the catalogue is emptied, so neither source
        // has nodes.
        self.useProfile(inject, u"Empty.conf"_s, "[General]\nloglevel = info\n");
        inject.setCatalogNodes({});
    });
    return state;
}

NodesState &loading()
{
    static NodesState state([](NodesState &self, CoreStateInjector &inject) {
        // There is one local proxy and one subscription. The catalogue stays empty while loading
        // is set together with an error, so the page shows both at once.
        self.useProfile(inject, u"Loading.conf"_s,
            "[Proxy]\nHK-01 = ss, hk1.example.net, 8388, password=showcase\n"
            "[Subscription]\nAirport = policy-path=https://sub.example.com/list\n");
        inject.setCatalogNodes({});
        inject.setLoadingCatalog(true);
        inject.setCatalogError(u"订阅「Airport」读取失败：连接 sub.example.com 超时"_s);
    });
    return state;
}

NodesState &chains()
{
    static NodesState state([](NodesState &self, CoreStateInjector &inject) {
        // QByteArray::replace changes nothing if the fixture lacks the exact text. The chain is
        // then neither added to Proxy nor joined by Backup Route.
        QByteArray text = TestSupport::readFile(Showcase::fixtureDirectory() + u"/Work.conf"_s);
        text.replace("Proxy = select, Auto,", "Proxy = select, Chain, Auto,");
        text.replace("Chain = relay, HK-01, JP-Tokyo\n",
                     "Chain = relay, HK-01, JP-Tokyo\nBackup Route = relay, US-West, @Backup/Relay%20Exit\n");
        self.useProfile(inject, u"Chains.conf"_s, text);
        // The global route is named Chain, and its list runs Chain, Proxy, DIRECT.
        inject.setGlobalRoute(GlobalRoute { u"Chain"_s, { u"Chain"_s, u"Proxy"_s, u"DIRECT"_s } });
        inject.setUpdatingProxyChain(true);
        // The latencies are read back from the Core, and Chain's is set to 182 on top of them.
        Latency::LatencyMap latencies = self.showcase.core->latency().nodeLatencies();
        latencies.insert(u"Chain"_s, 182);
        inject.setNodeLatencies(latencies);
    });
    return state;
}

NodesView *place(QWidget *page, NodesState &state)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new NodesView(*state.context, {}, page);
    layout->addWidget(view);
    // The page is shown and queued events are run before the view is returned, so callers set the
    // category or search on a view that has already been laid out.
    page->show();
    QCoreApplication::processEvents();
    return view;
}

void all(QWidget *page)
{
    place(page, listed());
}

void filtered(QWidget *page)
{
    NodesView *view = place(page, listed());
    view->setCategory(2);
    view->setSearch(u"hk"_s);
}

void noMatch(QWidget *page)
{
    place(page, listed())->setSearch(u"tokyo-9"_s);
}

void nothing(QWidget *page)
{
    place(page, empty());
}

void stillLoading(QWidget *page)
{
    place(page, loading());
}

void sheet(QWidget *page, const NodeRecord &node, std::optional<qint64> latency)
{
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(16, 16, 16, 16);
    // The close callback does nothing. Re-parenting with Qt::Widget keeps the sheet inside the
    // page, and filling its background makes it paint as an opaque panel.
    auto *shown = new NodeDetailSheet(*listed().context, node, latency, [] { }, page);
    shown->setParent(page, Qt::Widget);
    shown->setAutoFillBackground(true);
    row->addWidget(shown, 1);
}

void localDetail(QWidget *page)
{
    // The static bool's initialiser runs only once, so the SG-01 test result is put into the
    // shared Core a single time however often this picture is built.
    static const bool tested = [] {
        CoreStateInjector inject(*listed().showcase.core);
        NodeTestResult result;
        result.node = u"SG-01"_s;
        result.outbound = u"SG-01"_s;
        // The result has a connect time of 212 ms as well as an error, so the sheet gets both.
        result.connectMs = 212;
        result.testURL = u"http://www.gstatic.com/generate_204"_s;
        result.error = u"测试请求超时：5 秒内没有收到响应"_s;
        Latency::NodeTestMap tests = listed().showcase.core->latency().nodeTests();
        tests.insert(u"SG-01"_s, result);
        inject.setNodeTests(tests);
        return true;
    }();
    Q_UNUSED(tested);
    sheet(page, NodeRecord::fromLine(u"SG-01 = vmess, sg.example.net, 443, username=00000000-0000-0000-0000-000000000000"_s,
                                     u"Proxy:SG-01"_s, u"Proxy"_s), std::nullopt);
}

void importedDetail(QWidget *page)
{
    const QList<SubscriptionNode> &catalogue = listed().showcase.core->config().catalogNodes();
    // An empty catalogue gives a default record instead of reading past the end of the list.
    NodeRecord record = catalogue.isEmpty() ? NodeRecord() : NodeRecord::fromCatalog(catalogue.first());
    // The imported sheet shows a latency of 96, while the local one has none.
    sheet(page, record, 96);
}

void chainCard(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 16, 16, 16);
    // Both calls return the same static state, so the card reads the Core and the activation of
    // one object.
    layout->addWidget(new ProxyChainCard(*chains().context, chains().activation, page));
    layout->addStretch(1);
}

} // namespace

std::vector<ShowcaseView> nodeViews()
{
    const QSize pageSize(1040, 820);
    // The 32 extra pixels are the layout's 16-pixel margin on each side of the sheet.
    const QSize sheetSize(NodeDetailSheet::sheetWidth + 32, 720);
    return { { u"nodes"_s, pageSize, all }, { u"nodes-filtered"_s, pageSize, filtered },
        { u"nodes-nomatch"_s, pageSize, noMatch }, { u"nodes-empty"_s, pageSize, nothing },
        { u"nodes-loading"_s, pageSize, stillLoading }, { u"sheet-node-detail"_s, sheetSize, localDetail },
        { u"sheet-node-detail-imported"_s, sheetSize, importedDetail }, { u"chain-card"_s, { 820, 420 }, chainCard } };
}
