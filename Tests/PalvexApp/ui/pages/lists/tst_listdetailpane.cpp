// The detail pane every request list shares, through its three variants (the requests page, the
// active connections list, the dashboard's inspector): the empty state without a row, the row's
// content in the variant's padding, the scroll position kept while the same row is shown again
// with new values, the top for another row, and the empty state again once the row is gone.
#include "ui/pages/connections/ActiveConnectionDetail.h"
#include "ui/pages/dashboard/DashboardRequestDetail.h"
#include "ui/pages/lists/ListDetailPane.h"
#include "ui/pages/requests/RequestDetail.h"

#include "engine/AppNames.h"

#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A row numbered `id` whose rule reads `rule`; nullopt-like for id 0.
using Show = std::function<void(ListDetailPane *, int id, const QString &rule)>;

struct Variant {
    std::function<ListDetailPane *()> make;
    Show show;
    std::function<bool(ListDetailPane *)> empty;
};

// Long enough to wrap over many lines in a narrow pane.
QString longTarget(int id)
{
    return u"host-%1."_s.arg(id) + u"very-long-label."_s.repeated(40) + u"example:443"_s;
}

Variant requestVariant()
{
    return { [] { return new RequestDetail(AppNames::shared()); },
        [](ListDetailPane *pane, int id, const QString &rule) {
            std::optional<Connection> c;
            if (id) {
                c.emplace();
                c->id = id;
                c->network = u"TCP"_s;
                c->target = longTarget(id);
                c->policy = u"Proxy"_s;
                c->outbound = u"HK-01"_s;
                c->rule = rule;
                c->time = u"09:20:06"_s;
            }
            static_cast<RequestDetail *>(pane)->setConnection(c);
        },
        [](ListDetailPane *pane) { return static_cast<RequestDetail *>(pane)->showsEmptyState(); } };
}

Variant activeVariant()
{
    return { [] { return new ActiveConnectionDetail(AppNames::shared()); },
        [](ListDetailPane *pane, int id, const QString &rule) {
            std::optional<ActiveConnection> c;
            if (id) {
                c.emplace();
                c->id = quint64(id);
                c->network = u"TCP"_s;
                c->target = longTarget(id);
                c->policy = u"Proxy"_s;
                c->outbound = u"HK-01"_s;
                c->rule = rule;
            }
            static_cast<ActiveConnectionDetail *>(pane)->show(c, DisplayedRates(), true);
        },
        [](ListDetailPane *pane) { return static_cast<ActiveConnectionDetail *>(pane)->showsEmptyState(); } };
}

Variant dashboardVariant()
{
    return { [] { return new DashboardRequestDetail(AppNames::shared(), true); },
        [](ListDetailPane *pane, int id, const QString &rule) {
            std::optional<DashboardRequest> r;
            if (id) {
                r.emplace();
                r->id = u"active:%1"_s.arg(id);
                r->number = quint64(id);
                r->target = longTarget(id);
                r->network = u"tcp"_s;
                r->policy = u"Proxy"_s;
                r->outbound = u"HK-01"_s;
                r->rule = rule;
                r->application = u"curl"_s;
            }
            static_cast<DashboardRequestDetail *>(pane)->show(r, true);
        },
        [](ListDetailPane *pane) { return static_cast<DashboardRequestDetail *>(pane)->showsEmptyState(); } };
}

} // namespace

Q_DECLARE_METATYPE(ListDetailPane::Variant)

class TestListDetailPane : public QObject {
    Q_OBJECT

    TestSupport::TempHome home;

    static Variant variant(ListDetailPane::Variant which)
    {
        switch (which) {
        case ListDetailPane::Variant::request: return requestVariant();
        case ListDetailPane::Variant::activeConnection: return activeVariant();
        case ListDetailPane::Variant::dashboard: return dashboardVariant();
        }
        return requestVariant();
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void keepsItsPlaceOnlyForTheSameRow_data()
    {
        QTest::addColumn<ListDetailPane::Variant>("which");
        QTest::newRow("requests") << ListDetailPane::Variant::request;
        QTest::newRow("active connections") << ListDetailPane::Variant::activeConnection;
        QTest::newRow("dashboard") << ListDetailPane::Variant::dashboard;
    }

    void keepsItsPlaceOnlyForTheSameRow()
    {
        QFETCH(ListDetailPane::Variant, which);
        const Variant v = variant(which);
        std::unique_ptr<QWidget> page(UiTestSupport::makePage(DS::Scheme::light, { 240, 220 }));
        ListDetailPane *pane = v.make();
        pane->setParent(page.get());
        pane->setGeometry(page->rect());
        pane->show();
        QCOMPARE(pane->variant(), which);
        QVERIFY(v.empty(pane));
        QVERIFY(pane->emptyState()->isVisibleTo(pane));

        v.show(pane, 7, u"FINAL"_s);
        QVERIFY(!v.empty(pane));
        QVERIFY(pane->scrollArea()->isVisibleTo(pane));
        const int padding = ListDetailPane::look(which).padding;
        QCOMPARE(pane->scrollArea()->widget()->layout()->contentsMargins(), QMargins(padding, padding, padding, padding));

        QScrollBar *bar = pane->scrollArea()->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 40);
        bar->setValue(40);
        v.show(pane, 7, u"DOMAIN-SUFFIX,example"_s);
        QApplication::processEvents();
        QCOMPARE(bar->value(), 40);

        v.show(pane, 8, u"DOMAIN-SUFFIX,example"_s);
        QApplication::processEvents();
        QCOMPARE(bar->value(), 0);

        v.show(pane, 0, QString());
        QVERIFY(v.empty(pane));
        QVERIFY(pane->emptyState()->isVisibleTo(pane));
        QVERIFY(!pane->scrollArea()->widget());
    }
};

PALVEX_TEST_MAIN(TestListDetailPane)
#include "tst_listdetailpane.moc"
