// The detail pane every request list shares, through its three variants (the requests page, the
// active connections list, the dashboard's inspector): the empty state without a row, the row's
// content in the variant's padding, the scroll position kept while the same row is shown again
// with new values, the top for another row, and the empty state again once the row is gone. A
// word wider than the pane wraps inside it, and a value text stays bounded and selectable.
#include "ui/pages/connections/ActiveConnectionDetail.h"
#include "ui/pages/dashboard/DashboardRequestDetail.h"
#include "ui/pages/lists/DetailText.h"
#include "ui/pages/lists/ListDetailPane.h"
#include "ui/pages/lists/OutboundTag.h"
#include "ui/kit/BoundedElide.h"
#include "ui/pages/requests/RequestDetail.h"

#include "engine/AppNames.h"

#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QClipboard>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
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

    static void variants()
    {
        QTest::addColumn<ListDetailPane::Variant>("which");
        QTest::newRow("requests") << ListDetailPane::Variant::request;
        QTest::newRow("active connections") << ListDetailPane::Variant::activeConnection;
        QTest::newRow("dashboard") << ListDetailPane::Variant::dashboard;
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void keepsItsPlaceOnlyForTheSameRow_data() { variants(); }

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

    // A rule of one 120-character word (as a content network's host gives) wraps inside a narrow
    // pane: the content is never wider than the pane, and every label and value of the detail
    // lies inside it at the height its lines need.
    void aLongWordWrapsInsideThePane_data() { variants(); }

    void aLongWordWrapsInsideThePane()
    {
        QFETCH(ListDetailPane::Variant, which);
        const Variant v = variant(which);
        std::unique_ptr<QWidget> page(UiTestSupport::makePage(DS::Scheme::light, { 280, 900 }));
        ListDetailPane *pane = v.make();
        pane->setParent(page.get());
        pane->setGeometry(page->rect());
        pane->show();
        page->show();
        const QString word = u"0123456789abcdef"_s.repeated(8).left(120);
        v.show(pane, 7, word);
        QApplication::processEvents();

        QWidget *viewport = pane->scrollArea()->viewport();
        QWidget *content = pane->scrollArea()->widget();
        QTRY_VERIFY(content->width() <= viewport->width());
        int shown = 0;
        for (QWidget *child : content->findChildren<QWidget *>()) {
            if (!child->isVisibleTo(content))
                continue;
            const QRect box(child->mapTo(viewport, QPoint(0, 0)), child->size());
            QVERIFY2(box.left() >= 0 && box.right() < viewport->width(), child->metaObject()->className());
            if (auto *value = qobject_cast<DetailText *>(child)) {
                ++shown;
                QVERIFY(value->width() > 0);
                QVERIFY(value->height() >= value->heightForWidth(value->width()));
                if (value->text() == word)
                    QVERIFY(value->lineCountFor(value->width()) > 1);
            }
        }
        QVERIFY(shown >= 4);
        const QList<DetailText *> values = content->findChildren<DetailText *>();
        QCOMPARE(std::count_if(values.cbegin(), values.cend(), [&](DetailText *t) { return t->text() == word; }), 1);
    }

    // Short values stay on one line; a word wider than the room breaks anywhere; a limit of lines
    // ends in "…"; a megabyte value shows a bounded part in the middle; a selection copies what it
    // covers with the text's own line breaks.
    void detailTextWrapsAnywhereAndStaysBounded()
    {
        DetailText shortValue(u"DOMAIN-SUFFIX,web.test"_s, DS::FontToken::small, DS::ColorToken::ink);
        QCOMPARE(shortValue.lineCountFor(400), 1);
        const int oneLine = shortValue.heightForWidth(400);

        const QString word = u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4"_s.repeated(3);
        DetailText wrapped(word, DS::FontToken::small, DS::ColorToken::ink);
        const int lines = wrapped.lineCountFor(120);
        QVERIFY(lines >= 3);
        QCOMPARE(wrapped.heightForWidth(120), wrapped.lineCountFor(120) * oneLine);
        wrapped.setMaximumLines(2);
        QCOMPARE(wrapped.heightForWidth(120), 2 * oneLine);
        QVERIFY(wrapped.minimumSizeHint().width() < 40);

        const QString blob = QString(1 << 20, u'x');
        DetailText huge(blob, DS::FontToken::small, DS::ColorToken::ink);
        QCOMPARE(huge.text().size(), blob.size());
        QVERIFY(huge.shownText().size() <= DetailText::shownLimit + 1);
        QVERIFY(huge.shownText().contains(QChar(0x2026)));
        QVERIFY(huge.accessibleName().size() < 2000);

        DetailText twoLines(u"first line\nsecond"_s, DS::FontToken::small, DS::ColorToken::ink);
        QCOMPARE(twoLines.lineCountFor(400), 2);
        twoLines.selectAll();
        QCOMPARE(twoLines.selectedText(), u"first line\nsecond"_s);
        twoLines.resize(400, twoLines.heightForWidth(400));
        twoLines.show();
        QTest::mouseDClick(&twoLines, Qt::LeftButton, {}, QPoint(2, oneLine / 2));
        QCOMPARE(twoLines.selectedText(), u"first"_s);
        twoLines.setFocus();
        QTest::keySequence(&twoLines, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"first"_s);
    }

    // A request through a policy and a node of a megabyte name each: the policy chain keeps both
    // ends of both names and the arrow between them, the tag's texts hold the node's ends.
    void megabyteNamesInTheRequestDetail()
    {
        const QString policy = u"Far"_s + QString(1 << 20, u'p') + u"End"_s;
        const QString node = u"Near"_s + QString(1 << 20, u'n') + u"Last"_s;
        Connection c;
        c.id = 1;
        c.network = u"TCP"_s;
        c.target = u"example.com:443"_s;
        c.policy = policy;
        c.outbound = u"@Sub/"_s + node;
        c.rule = u"FINAL"_s;
        c.time = u"09:20:06"_s;
        RequestDetail detail(AppNames::shared());
        detail.resize(340, 600);
        detail.show();
        detail.setConnection(c);
        const QString chain = detail.rows(u"路由"_s).at(1).second;
        QVERIFY2(chain.size() < 3 * BoundedElide::nameLimit && chain.startsWith(u"Far"_s)
                     && chain.contains(u"End → Sub / Near"_s) && chain.endsWith(u"Last"_s),
                 qPrintable(chain));
        const OutboundTag *tag = detail.findChild<OutboundTag *>();
        QVERIFY(tag);
        QCOMPARE(tag->name(), c.outbound);
        QVERIFY(tag->accessibleName().size() <= BoundedElide::nameLimit + 1);
        QVERIFY(tag->toolTip().startsWith(u"Sub / Near"_s) && tag->toolTip().endsWith(u"Last"_s));
        QVERIFY(tag->toolTip().size() < 2 * BoundedElide::nameLimit + 8);
        QCOMPARE(detail.rows(u"路由"_s).at(2).second, tag->accessibleName());
    }
};

PALVEX_TEST_MAIN(TestListDetailPane)
#include "tst_listdetailpane.moc"
