// The dashboard card and route row, the live traffic card and the subscription traffic card, each
// on a Core whose state the test sets.
#include "ui/pages/activity/DashboardCard.h"
#include "ui/pages/activity/DashboardRouteLayout.h"
#include "ui/pages/activity/RateChartView.h"
#include "ui/pages/activity/SubscriptionTrafficCard.h"
#include "ui/pages/activity/TrafficCard.h"

#include "ui/kit/Notices.h"
#include "ui/context/UiContext.h"

#include "engine/Core.h"
#include "engine/CoreStateInjector.h"

#include "IdleUiParts.h"
#include "Showcase.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

// Checks the activity page's dashboard cards one widget at a time, each on a Showcase core whose
// rate history, state and subscription traffic a CoreStateInjector sets directly. DashboardCard is
// checked for its fixed height, its note and its optional action button. DashboardRouteLayout is
// checked for where it places and how it measures its first five children. TrafficCard is checked
// for its calm columns, peak note, chart range and overlay, and SubscriptionTrafficCard for its
// rows, empty text and a confirmed reset answered by ResetActions. The metatype declaration lets
// reset_data carry std::optional<QString> columns.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Every sample and every injected clock starts from this one fixed instant, so chart ranges can be
// compared exactly.
const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1765532490000, Qt::UTC);

// count samples one second apart from t0, all with the same up and down rates; a count of zero
// gives an empty list.
QList<TrafficRatePoint> seconds(int count, double up, double down)
{
    QList<TrafficRatePoint> points;
    for (int i = 0; i < count; ++i)
        points.append({t0.addSecs(i), up, down});
    return points;
}

// A widget of a fixed size hint, or of a height that follows its width.
class Sized : public QWidget {
public:
    // heightForWidth is only consulted by a layout when the flag is set; it returns half the
    // width, so a 150-pixel slot gives 75.
    Sized(QSize hint, bool heightForWidth = false) : m_hint(hint), m_hfw(heightForWidth) { }
    QSize sizeHint() const override { return m_hint; }
    bool hasHeightForWidth() const override { return m_hfw; }
    int heightForWidth(int w) const override { return w / 2; }

private:
    QSize m_hint;
    bool m_hfw;
};

struct ResetActions : IdleCoreActions, NoConfigCommands {
    // Points the inherited config pointer at this object, so a reset asked for through config
    // reaches the override below.
    ResetActions() { config = this; }
    // nullopt answers a completed reset; a string is the refusal text the card is expected to
    // report.
    std::optional<QString> answer;
    // Stays at zero when the confirmation is cancelled.
    int resets = 0;
    QCoro::Task<std::optional<QString>> resetSubscriptionTraffic() override
    {
        ++resets;
        co_return answer;
    }
};

} // namespace

class TestDashboardCards : public QObject {
    Q_OBJECT

    TestSupport::TempHome home;

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void cardHeaderParts()
    {
        DashboardCard card(u"实时流量"_s, u"waveform.path"_s);
        // The height is fixed at construction: the card height plus a shadow margin above and
        // below.
        QCOMPARE(card.height(), DashboardCard::cardHeight + 2 * Surfaces::shadowMargin);
        QVERIFY(!card.noteLabel()->isVisibleTo(&card));
        card.setNote(u"峰值 1.5 MB/s"_s);
        QVERIFY(card.noteLabel()->isVisibleTo(&card));
        QCOMPARE(card.noteLabel()->text(), u"峰值 1.5 MB/s"_s);
        // An empty note hides the label again rather than showing an empty one.
        card.setNote(QString());
        QVERIFY(!card.noteLabel()->isVisibleTo(&card));

        // No action, no button, whatever the flag says.
        card.setActionEnabled(false);
        QVERIFY(!card.actionButton());

        // Counts how often the action's callback runs; it must stay at zero while the button is
        // disabled.
        int pressed = 0;
        card.setAction(DashboardCard::Action{u"重置"_s, u"arrow.counterclockwise"_s, [&pressed] { ++pressed; }});
        QVERIFY(card.actionButton());
        // The enabled flag set before any action existed carries over to the button made now.
        QVERIFY(!card.actionButton()->isEnabled());
        QCOMPARE(card.actionButton()->toolTip(), u"重置"_s);
        card.show();
        QTest::mouseClick(card.actionButton(), Qt::LeftButton);
        QCOMPARE(pressed, 0);
        card.setActionEnabled(true);
        QTest::mouseClick(card.actionButton(), Qt::LeftButton);
        QCOMPARE(pressed, 1);
        // Clearing the action removes the button entirely rather than hiding it.
        card.setAction(std::nullopt);
        QVERIFY(!card.actionButton());
    }

    // The card never grows: a tall body is cut at the card's edge.
    void cardKeepsItsHeight()
    {
        DashboardCard card(u"实时流量"_s, u"waveform.path"_s);
        // A body child that demands 900 pixels, far taller than the card allows.
        auto *tall = new Sized({100, 900});
        tall->setMinimumHeight(900);
        card.body()->addWidget(tall);
        card.resize(400, card.height());
        card.show();
        // Lets the pending layout pass run before the geometry is read.
        QCoreApplication::processEvents();
        QCOMPARE(card.height(), DashboardCard::cardHeight + 2 * Surfaces::shadowMargin);
        QVERIFY(card.bodyWidget()->geometry().bottom() <= card.height());
    }

    void routeLayout_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<int>>("lefts");
        QTest::addColumn<QList<int>>("widths");
        // At 302 the two 1-pixel slots take 2 and the other 300 are split 1:2:1 into 75, 150 and
        // 75; the lefts are the running sums 0, 75, 76, 226, 227. At width 1 the 1-pixel slots
        // still keep their pixel and the other three get nothing.
        QTest::newRow("302") << 302 << QList<int>{0, 75, 76, 226, 227} << QList<int>{75, 1, 150, 1, 75};
        QTest::newRow("narrow") << 1 << QList<int>{0, 0, 1, 1, 2} << QList<int>{0, 1, 0, 1, 0};
    }
    void routeLayout()
    {
        QFETCH(int, width);
        QWidget row;
        auto *layout = new DashboardRouteLayout(&row);
        QList<QWidget *> children;
        for (int i = 0; i < 6; ++i) {
            // Child heights are 10, 14, 18, 22, 26 and 30, so the tallest placed child differs
            // from the sixth.
            auto *child = new Sized({10, 10 + 4 * i});
            children << child;
            layout->addWidget(child);
        }
        layout->setGeometry(QRect(0, 0, width, 60));
        QList<int> lefts;
        QList<int> widths;
        for (int i = 0; i < 5; ++i) {
            lefts << children[i]->geometry().left();
            widths << children[i]->width();
            // Centred vertically at its own height.
            QCOMPARE(children[i]->geometry().center().y(), QRect(0, 0, width, 60).center().y());
        }
        QTEST(lefts, "lefts");
        QTEST(widths, "widths");
        // The sixth child is neither measured (height 30) nor placed.
        QCOMPARE(layout->heightForWidth(width), 26);
        QVERIFY(children[5]->geometry().isEmpty());
    }

    void routeLayoutHeight()
    {
        QWidget row;
        auto *layout = new DashboardRouteLayout(&row);
        // An empty layout measures 0 high and asks for 900 wide.
        QCOMPARE(layout->heightForWidth(302), 0);
        QCOMPARE(layout->sizeHint(), QSize(900, 0));
        layout->addWidget(new Sized({10, 12}));
        layout->addWidget(new Sized({1, 1}));
        layout->addWidget(new Sized({10, 0}, true)); // height half its width: 150 / 2 at 302
        // The third child sits in the 150-pixel middle slot at width 302, so it reports 75, more
        // than the 12 and 1 of the others.
        QCOMPARE(layout->heightForWidth(302), 75);
        // At the hinted width of 900 the middle slot is (900 - 2) / 2 = 449, and the third child's
        // height is 449 / 2 = 224 by integer division.
        QCOMPARE(layout->sizeHint(), QSize(900, 449 / 2));
    }

    // With samples a second apart the calm columns change at every second sample; a sample with
    // the time of the one before is recorded once.
    void calmColumns()
    {
        Showcase::ShowcaseCore showcase;
        CoreStateInjector inject(*showcase.core);
        inject.setRateHistory({});
        TrafficCard card(*showcase.core);
        QCOMPARE(card.downColumn()->numberText(), u"0"_s);

        QList<TrafficRatePoint> history;
        QStringList shown;
        for (int i = 0; i < 6; ++i) {
            // Down rates are 2048, 4096, 6144 bytes per second and so on, so the first sample
            // reads 2.0 KB.
            history.append({t0.addSecs(i), 1024.0 * (i + 1), 2048.0 * (i + 1)});
            inject.setRateHistory(history);
            shown << card.downColumn()->numberText() + u' ' + card.downColumn()->rate().unit;
        }
        QCOMPARE(shown[0], u"2.0 KB"_s); // the first sample shows at once
        // The text changes at samples 2 and 4 and stays at 1, 3 and 5, even though every sample
        // has a higher rate than the one before.
        for (int i = 1; i < shown.size(); ++i)
            QCOMPARE(shown[i] != shown[i - 1], i % 2 == 0);

        const int recorded = card.calmRates().count;
        // The last sample keeps its timestamp, so setting the history again repeats a recorded
        // sample and the count must not grow, whatever the new rate.
        history.last().down = 999999;
        inject.setRateHistory(history);
        QCOMPARE(card.calmRates().count, recorded);
    }

    void stoppingClearsColumnsAndKeepsTheChart()
    {
        Showcase::ShowcaseCore showcase;
        CoreStateInjector inject(*showcase.core);
        inject.setRateHistory(seconds(10, 3000, 50000));
        TrafficCard card(*showcase.core);
        QCOMPARE(card.downColumn()->unitText(), u"KB/s"_s);
        // 50000 bytes per second is about 48.8 KB/s, shown as 49.
        QCOMPARE(card.downColumn()->numberText(), u"49"_s);
        QCOMPARE(card.overlayText(), QString());

        // Stopping zeroes both numbers but keeps the unit and all ten chart points, and shows the
        // stopped overlay.
        inject.setState(CoreState::stopped());
        QCOMPARE(card.downColumn()->numberText(), u"0"_s);
        QCOMPARE(card.upColumn()->numberText(), u"0"_s);
        QCOMPARE(card.downColumn()->unitText(), u"KB/s"_s);
        QCOMPARE(card.chart()->linePoints(), 10);
        QCOMPARE(card.overlayText(), u"启动后显示实时流量"_s);

        // A start changes nothing by itself.
        inject.setState(CoreState::running());
        QCOMPARE(card.downColumn()->numberText(), u"0"_s);
    }

    void peakAndRange_data()
    {
        QTest::addColumn<double>("peak");
        QTest::addColumn<QString>("note");
        QTest::addColumn<double>("top");
        QTest::addColumn<QString>("overlay");
        QTest::newRow("no traffic") << 0.0 << u"峰值 0 KB/s"_s << 1024.0 << u"等待流量"_s;
        QTest::newRow("500") << 500.0 << u"峰值 0.5 KB/s"_s << 1024.0 << QString();
        // 500 bytes per second reads 0.5 KB/s and 10000 reads 9.8; the axis top never drops below
        // 1024 and rises above the peak to 12000 at 10000. Only a zero peak shows the waiting
        // overlay.
        QTest::newRow("10,000") << 10000.0 << u"峰值 9.8 KB/s"_s << 12000.0 << QString();
    }
    void peakAndRange()
    {
        QFETCH(double, peak);
        Showcase::ShowcaseCore showcase;
        CoreStateInjector inject(*showcase.core);
        // Five samples whose down rate is the peak and whose up rate is half of it.
        inject.setRateHistory(seconds(5, peak / 2, peak));
        TrafficCard card(*showcase.core);
        QTEST(card.note(), "note");
        QTEST(card.chart()->rateAxisTop(), "top");
        QTEST(card.overlayText(), "overlay");
        QCOMPARE(card.chart()->range().start, t0);
        // With samples the chart range runs from the first to the last sample, t0 to t0 + 4
        // seconds.
        QCOMPARE(card.chart()->range().end, t0.addSecs(4));
    }

    void emptyHistory()
    {
        Showcase::ShowcaseCore showcase;
        CoreStateInjector inject(*showcase.core);
        inject.setRateHistory({});
        TrafficCard card(*showcase.core);
        // With no samples the range is taken from the injected clock: the 60 seconds ending at t0,
        // from t0 - 59 seconds.
        card.setClock([] { return t0; });
        QCOMPARE(card.chart()->range().start, t0.addSecs(-59));
        QCOMPARE(card.chart()->range().end, t0);
        QCOMPARE(card.chart()->linePoints(), 0);
        QCOMPARE(card.note(), u"峰值 0 KB/s"_s);
        QCOMPARE(card.overlayText(), u"等待流量"_s);
        // The stopped overlay takes the place of the waiting text.
        inject.setState(CoreState::stopped());
        QCOMPARE(card.overlayText(), u"启动后显示实时流量"_s);
    }

    // A tick that leaves the samples as they were replaces no points.
    void unchangedTickReplacesNothing()
    {
        Showcase::ShowcaseCore showcase;
        CoreStateInjector inject(*showcase.core);
        QList<TrafficRatePoint> history = seconds(60, 100, 200);
        inject.setRateHistory(history);
        TrafficCard card(*showcase.core);
        const int before = card.chart()->replacements();
        // A traffic change that leaves the rate history as it was must not replace the chart's
        // points.
        inject.setTraffic(Traffic{1, 2, 3});
        Q_EMIT showcase.core->trafficChanged();
        QCOMPARE(card.chart()->replacements(), before);
        history.removeFirst();
        // Shifting the window by one sample keeps 60 points, makes one replacement, and ends with
        // the new down rate of 400.
        history.append({t0.addSecs(60), 300, 400});
        inject.setRateHistory(history);
        QCOMPARE(card.chart()->replacements(), before + 1);
        QCOMPARE(card.chart()->linePoints(), 60);
        QCOMPARE(card.chart()->downPoint(59).y(), 400.0);
    }

    // Six subscriptions: four rows and a line for the other two; the note counts all six.
    void subscriptionRows()
    {
        Showcase::ShowcaseCore showcase;
        CoreStateInjector inject(*showcase.core);
        const QDateTime now = Showcase::now();
        SubscriptionTrafficLedger ledger;
        for (int i = 0; i < 6; ++i)
            ledger.days[SubscriptionTrafficLedger::day(now)].insert(u"S%1"_s.arg(i), quint64(1024) * (i + 1));
        inject.setSubscriptionTraffic(ledger);
        inject.setSubscriptions({});
        IdleCoreActions actions;
        IdleClipboard clipboard;
        UiContext context{*showcase.core, actions, clipboard};
        SubscriptionTrafficCard card(context);
        // The card's clock returns the same instant used for the ledger's day key, so the entries
        // count as today's.
        card.setClock([now] { return now; });
        QCOMPARE(card.shownNames(), (QStringList{u"S5"_s, u"S4"_s, u"S3"_s, u"S2"_s}));
        auto *more = card.findChild<TokenLabel *>(u"subscriptionTrafficMore"_s);
        QVERIFY(more);
        QCOMPARE(more->text(), u"另有 2 个订阅"_s);
        QCOMPARE(card.note(), u"今日 · 21 KB"_s);
        QCOMPARE(card.findChildren<QWidget *>(u"subscriptionTrafficRow"_s).size(), 4);

        // No subscriptions and an empty ledger: the empty text by run state.
        inject.setSubscriptionTraffic({});
        auto *empty = card.findChild<TokenLabel *>(u"subscriptionTrafficEmpty"_s);
        QVERIFY(empty);
        QCOMPARE(empty->text(), u"经过订阅节点的流量会按天统计在这里"_s);
        QVERIFY(card.findChildren<QWidget *>(u"subscriptionTrafficRow"_s).isEmpty());
        QVERIFY(!card.findChild<TokenLabel *>(u"subscriptionTrafficMore"_s));
        inject.setState(CoreState::stopped());
        empty = card.findChild<TokenLabel *>(u"subscriptionTrafficEmpty"_s);
        QCOMPARE(empty->text(), u"启动后按天统计每个订阅的流量"_s);

        // A reset in progress disables the header's button.
        inject.setResettingSubscriptionTraffic(true);
        QVERIFY(!card.actionButton()->isEnabled());
    }

    void reset_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::addColumn<int>("resets");
        QTest::addColumn<std::optional<QString>>("error");
        const std::optional<QString> none;
        const std::optional<QString> changed = u"代理状态已改变，请重新重置"_s;
        QTest::newRow("cancelled") << false << changed << 0 << none;
        QTest::newRow("done") << true << none << 1 << none;
        // A cancelled dialog never calls the reset; a nullopt answer leaves no error; a refusal is
        // reported with a prefix before its text.
        QTest::newRow("failed") << true << changed << 1 << std::optional(u"订阅流量没有重置：代理状态已改变，请重新重置"_s);
    }
    void reset()
    {
        QFETCH(bool, confirm);
        QFETCH(std::optional<QString>, answer);
        Showcase::ShowcaseCore showcase;
        ResetActions actions;
        actions.answer = answer;
        IdleClipboard clipboard;
        UiContext context{*showcase.core, actions, clipboard};
        QWidget window;
        // Parented to a shown window so the mouse click reaches the button.
        auto *card = new SubscriptionTrafficCard(context, &window);
        window.show();
        QTest::mouseClick(card->actionButton(), Qt::LeftButton);
        // The click returns with the box still open, so the test can find and press its buttons.
        QMessageBox *box = card->confirmation();
        QVERIFY(box);
        QCOMPARE(box->text(), u"重置订阅流量统计？"_s);
        auto *button = box->findChild<QPushButton *>(confirm ? u"confirmSubscriptionTrafficReset"_s
                                                             : u"cancelSubscriptionTrafficReset"_s);
        QVERIFY(button);
        button->click();
        // One pass of the event loop lets the pressed button's result reach the actions before the
        // count is read.
        QCoreApplication::processEvents();
        QTEST(actions.resets, "resets");
        QTEST(showcase.core->lastActionError(), "error");
    }
};

PALVEX_TEST_MAIN(TestDashboardCards)
#include "tst_dashboardcards.moc"
