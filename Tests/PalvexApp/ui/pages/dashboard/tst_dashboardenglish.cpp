// The dashboard in English, in a wide face (DejaVu, Debian's): the longest tab title ("Active
// Connections") and the DNS page's count line ("Showing 14 of 14 entries") show whole, measured
// from their fonts, at the window's default and minimum widths; the App column holds its own
// longest label, one request's detail speaks of one request and one rule, and the log export's
// dialog asks in English.
#include "ui/pages/dashboard/DashboardRequestDetail.h"
#include "ui/pages/dashboard/DashboardRequestModel.h"
#include "ui/pages/dashboard/DashboardTableView.h"
#include "ui/pages/dashboard/DashboardWindow.h"
#include "ui/pages/logs/LogExport.h"
#include "ui/pages/logs/LogsView.h"
#include "ui/pages/dns/DNSView.h"

#include "engine/AppNames.h"
#include "shell/LocalizationSetup.h"
#include "shell/Localizer.h"
#include "shell/WindowHost.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/TableColumns.h"
#include "ui/context/UiContext.h"

#include "Platform/Localization.h"

#include "IdleUiParts.h"
#include "ScriptedCoreActions.h"
#include "Showcase.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QDeadlineTimer>
#include <QFontMetricsF>
#include <QLabel>
#include <QScopeGuard>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A WindowHost whose two calls do nothing, so the dashboard can be built and shown without opening
// further windows or raising the application.
struct NoWindows : WindowHost {
    void openWindow(const QString &) override { }
    void activateApplication() override { }
};

// Builds DNS cache entry number i: name host<i>.example.com, type A, a fixed 60 and one address
// whose last octet is i; the test uses i from 1 to 14.
DNSCacheEntry entry(int i)
{
    return DNSCacheEntry { u"host%1.example.com"_s.arg(i), u"A"_s, 60, { u"198.51.100.%1"_s.arg(i) } };
}

// Keeps every message the log export asks with, in order, and answers each at once with
// std::nullopt, so no path is chosen and the test only reads the question.
struct AskingChooser : LogExportChooser {
    QStringList asked;
    void choose(QWidget *, const QString &, const QString &message, Chosen chosen) override
    {
        asked.append(message);
        chosen(std::nullopt);
    }
};

} // namespace

class TestDashboardEnglish : public QObject {
    Q_OBJECT

    TestSupport::TempHome home;
    std::unique_ptr<Showcase::ShowcaseCore> showcase;
    std::unique_ptr<ScriptedCoreActions> actions;
    IdleClipboard clipboard;
    NoWindows host;
    // Built in init from the showcase core, the scripted actions and the idle clipboard, all of
    // which must outlive it; cleanup resets it before them.
    std::unique_ptr<UiContext> context;
    // Owns the widget under test; each test resets it to a new top-level, and cleanup drops it
    // first because its widgets were built on the context.
    std::unique_ptr<QWidget> window;

private Q_SLOTS:
    // Rendering is set up once for all the tests, before any widget is made.
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        // Each test gets a Localizer over the translation table read from the bundle's Resources,
        // so translate() and the views give the English texts compared below; cleanup installs
        // nullptr again.
        Localization::install(std::make_shared<Localizer>(true,
            LocalizationSetup::readTable(LocalizationSetup::tablePath(QStringLiteral(PALVEX_BUNDLE_DIR "/Resources"))),
            PlatformWords(u"/opt/palvex"_s)));
        // The width checks below measure against these pinned wide faces; cleanup unpins them with
        // empty names so later tests see the default fonts.
        DS::pinFontFamilies(u"DejaVu Sans"_s, u"DejaVu Sans Mono"_s);
        showcase = std::make_unique<Showcase::ShowcaseCore>();
        actions = std::make_unique<ScriptedCoreActions>();
        // A new core and a new set of scripted actions per test, so DNS answers queued in one test
        // never reach another.
        context = std::make_unique<UiContext>(UiContext { *showcase->core, *actions, clipboard });
    }

    void cleanup()
    {
        // Teardown runs against construction: widgets first, then the context, the actions and the
        // core they refer to, then the pinned fonts and the localizer.
        window.reset();
        context.reset();
        actions.reset();
        showcase.reset();
        DS::pinFontFamilies({}, {});
        Localization::install(nullptr);
    }

    // One row per window width, both taken from DashboardWindow's own constants, so the test
    // follows any change to them.
    void tabTitlesShowWhole_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("default") << int(DashboardWindow::defaultWidth);
        QTest::newRow("minimum") << int(DashboardWindow::minWidth);
    }

    // Six equal shares of the 640-wide bar cut "Active Connections"; the titles that fit keep
    // equal shares elsewhere.
    void tabTitlesShowWhole()
    {
        QFETCH(int, width);
        // The dashboard is handed to window at once, so it is deleted in cleanup even when a check
        // below fails.
        auto *dashboard = new DashboardWindow(*context, host, AppNames::shared());
        window.reset(dashboard);
        dashboard->resize(width, DashboardWindow::minHeight);
        dashboard->show();
        // The segments only have their real geometry once the window is exposed; measuring earlier
        // would check unlaid-out rectangles.
        QVERIFY(QTest::qWaitForWindowExposed(dashboard));
        GlassSegmented *tabs = dashboard->tabs();
        // Titles are measured in the smallStrong font, the font this test takes the segmented
        // control to paint its titles in.
        const QFontMetricsF metrics(DS::font(DS::FontToken::smallStrong));
        int right = 0;
        for (int i = 0; i < tabs->count(); ++i) {
            // optionTitle holds the source text; translate() gives the English title that is
            // actually shown.
            const QString title = Localization::translate(tabs->optionTitle(i));
            // The painter's room: the segment less 12, the symbol 14 and 5 apart from the title.
            const qreal needed = metrics.horizontalAdvance(title) + 14 + 5 + 12;
            const QRect segment = tabs->segmentRect(i);
            QVERIFY2(segment.width() >= needed, qPrintable(u"%1: %2 < %3"_s.arg(title).arg(segment.width()).arg(needed)));
            // Segments come left to right without overlap: right keeps the previous segment's last
            // pixel (QRect::right is left + width - 1), and the next must not start before it.
            QVERIFY(segment.left() >= right);
            right = segment.right();
        }
        // The last segment must end inside the control, so no title is pushed past its right edge.
        QVERIFY(right < tabs->width());
        // Confirms tab 1 is the long title, so the loop above really checked "Active Connections"
        // against its segment, needing its text advance plus 31.
        QCOMPARE(Localization::translate(tabs->optionTitle(1)), u"Active Connections"_s);
    }

    void singularTextsAndTheAppColumn()
    {
        // The App column's least width holds "Unrecognised app" in the table's font.
        const TableColumn app = DashboardTableView::columns().at(DashboardRequestModel::application);
        const qreal label = QFontMetricsF(app.font).horizontalAdvance(u"Unrecognised app"_s);
        // fitted() turns the column's minimum into a shown width; it must take the label plus one
        // cell inset on each side.
        QVERIFY(TableColumns::fitted(app.minimum, app, DashboardCellDelegate::cellInset)
            >= label + 2 * DashboardCellDelegate::cellInset);

        // A light 400 by 700 page parents the detail and the logs view, so both go with window in
        // cleanup.
        window.reset(UiTestSupport::makePage(DS::Scheme::light, { 400, 700 }));
        auto *detail = new DashboardRequestDetail(AppNames::shared(), false, window.get());
        DashboardRequest request;
        request.id = u"recent:1"_s;
        request.target = u"example.com:443"_s;
        request.rule = u"FINAL"_s;
        // The request carries one id, one target and one rule, so the detail's headings must take
        // their singular forms.
        detail->show(request, false);
        QStringList shown;
        // Every TokenLabel under the detail is read, so a heading anywhere in it counts.
        for (const TokenLabel *text : detail->findChildren<TokenLabel *>())
            shown.append(text->text());
        QVERIFY2(shown.contains(u"Request"_s) && shown.contains(u"Rule"_s), qPrintable(shown.join(u", "_s)));
        // No plural heading may show beside the singular ones.
        QVERIFY(!shown.contains(u"Requests"_s) && !shown.contains(u"Rules"_s));

        // One log line with a marker word; the search below leaves exactly that line shown, so the
        // export counts one line and must use the singular.
        showcase->core->run().appendLog(std::nullopt, u"APP"_s, u"zqxv marker"_s, false);
        auto *logs = new LogsView(*context, false, window.get());
        auto chooser = std::make_shared<AskingChooser>();
        logs->setExportChooser(chooser);
        logs->setSearch(u"zqxv"_s);
        logs->exportShown();
        // Exactly one question was asked, and its count and noun agree.
        QCOMPARE(chooser->asked, QStringList { u"Export the 1 log line shown"_s });
    }

    void dnsCountLineShowsWhole_data()
    {
        // The DNS view is checked both alone and as the dashboard's tab, since each lays out its
        // footer in its own parent.
        QTest::addColumn<bool>("onDashboard");
        QTest::newRow("page") << false;
        QTest::newRow("dashboard tab") << true;
    }

    // The count changes when a read arrives; the line shows it whole from that moment, not only
    // after the layout passes that follow (a picture taken then showed "Showing 14 of 14 entri").
    void dnsCountLineShowsWhole()
    {
        QFETCH(bool, onDashboard);
        // The scripted actions answer the view's dnsCache read with these 14 entries once
        // released.
        for (int i = 1; i <= 14; ++i)
            actions->dns.entries.append(entry(i));
        DNSView *view = nullptr;
        if (onDashboard) {
            auto *dashboard = new DashboardWindow(*context, host, AppNames::shared());
            window.reset(dashboard);
            dashboard->show();
            dashboard->setTab(DashboardWindow::Tab::dns);
            // qobject_cast gives nullptr if the shown page is not a DNSView, which the next check
            // catches.
            view = qobject_cast<DNSView *>(dashboard->page());
        } else {
            window.reset(UiTestSupport::makePage(DS::Scheme::light, { 908, 560 }));
            view = new DNSView(*context, { false, 10ms }, window.get());
            auto *layout = new QVBoxLayout(window.get());
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(view);
            // The page's layout fills it with the view, margins zero, so the view gets the page's
            // full 908 width.
            window->show();
        }
        QVERIFY(view);
        // Waits until the view has sent its one dnsCache read; the scripted actions hold the reply
        // until release().
        QTRY_COMPARE(actions->waiting().count(u"dnsCache"_s), 1);
        const QString expected = u"Showing 14 of 14 entries"_s;
        // Before the reply arrives the footer must not already read the final count, or the width
        // check below would measure a line set earlier.
        QVERIFY(view->footerText() != expected);
        // Delivers the held reply; release() returns whether there was one to deliver.
        QVERIFY(actions->release());
        QDeadlineTimer deadline(5s);
        // Runs events for at most five seconds until the count line appears; if the deadline
        // passes, the comparison after the loop fails with both texts.
        while (view->footerText() != expected && !deadline.hasExpired())
            QCoreApplication::processEvents();
        QCOMPARE(view->footerText(), expected);
        auto *footer = view->findChild<TokenLabel *>(u"dnsFooter"_s);
        QVERIFY(footer);
        // The width is taken as soon as the text matches, before any further layout pass, which is
        // the moment the cut line was seen.
        const qreal needed = QFontMetricsF(footer->label()->font()).horizontalAdvance(footer->text());
        QVERIFY2(footer->label()->contentsRect().width() >= needed,
            qPrintable(u"%1 < %2"_s.arg(footer->label()->contentsRect().width()).arg(needed)));
    }
};

PALVEX_TEST_MAIN(TestDashboardEnglish)
#include "tst_dashboardenglish.moc"
