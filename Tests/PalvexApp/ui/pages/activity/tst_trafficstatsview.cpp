// The traffic statistics section on a Core whose statistics, fallback, errors and run state the
// test sets: the picker and its selection, the chart's samples and range, the legend, the totals
// table and its model, the header's arrangement and the empty states.
#include "ScriptedTakeover.h"
#include "ui/pages/activity/RateChartView.h"
#include "ui/pages/activity/TrafficStatsParts.h"
#include "ui/pages/activity/TrafficStatsView.h"

#include "ui/kit/Notices.h"
#include "ui/context/UiContext.h"

#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "shell/LocalizationSetup.h"
#include "shell/Localizer.h"

#include "Platform/Localization.h"

#include "IdleUiParts.h"
#include "Showcase.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

using namespace Qt::StringLiterals;
using Kind = CoreState::Kind;


namespace {

constexpr quint64 t0 = 1765532490000;

struct RecordingActions : IdleCoreActions {
    QStringList calls;
    TakeoverCommandsOf<RecordingActions> takeover { *this };
    TakeoverCommands &takeoverCommands() override { return takeover; }
    void setSystemProxy(bool on) { calls << u"setSystemProxy(%1)"_s.arg(on); }
    void requestTakeover(TakeoverMode, TakeoverControl, bool) { }
};

// Statistics over `count` seconds: overall rates and the given policies' (each at its index + 1
// times the sample's rate), with totals of the same names.
TrafficStats statistics(int count, const QStringList &policies, quint64 down = 1000)
{
    TrafficStats stats;
    stats.up = 10;
    stats.down = 20;
    for (const QString &name : policies)
        stats.policies.append({name, 1, 2});
    for (int i = 0; i < count; ++i) {
        TrafficStatsPoint point{t0 + quint64(i) * 1000, down / 2, down, {}};
        for (int k = 0; k < policies.size(); ++k)
            point.policies.append({policies[k], quint64(k + 1) * down / 2, quint64(k + 1) * down});
        stats.history.append(point);
    }
    return stats;
}

struct Fixture {
    Showcase::ShowcaseCore showcase;
    RecordingActions actions;
    IdleClipboard clipboard;
    UiContext context{*showcase.core, actions, clipboard};
    CoreStateInjector inject{*showcase.core};
    std::unique_ptr<TrafficStatsView> view;

    Fixture()
    {
        inject.setStats(std::nullopt);
        inject.setStatsHistory({});
        inject.setStatsFallback(false);
    }
    TrafficStatsView &make()
    {
        view = std::make_unique<TrafficStatsView>(context);
        view->setClock([] { return QDateTime::fromMSecsSinceEpoch(t0 + 3600000, Qt::UTC); });
        view->resize(760, view->sizeHint().height());
        return *view;
    }
};

QStringList pickerEntries(const QComboBox *picker)
{
    QStringList entries;
    for (int i = 0; i < picker->count(); ++i)
        entries << picker->itemText(i);
    return entries;
}

} // namespace

class TestTrafficStatsView : public QObject {
    Q_OBJECT

    TestSupport::TempHome home;

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    // Running without statistics yet: the title, a disabled picker, the legend at 0 KB/s, the
    // waiting overlay, the floor of the rate axis and no totals; an error adds its block and
    // changes the overlay.
    void noStatisticsYet()
    {
        Fixture f;
        TrafficStatsView &view = f.make();
        QCOMPARE(view.cardTitle(), u"策略流量"_s);
        QVERIFY(!view.picker()->isEnabled());
        QCOMPARE(pickerEntries(view.picker()), QStringList{u"全部流量"_s});
        QCOMPARE(view.downLegend()->rateText(), u"0 KB/s"_s);
        QCOMPARE(view.upLegend()->rateText(), u"0 KB/s"_s);
        QCOMPARE(view.overlayText(), u"等待速率采样…"_s);
        QCOMPARE(view.chart()->range().top, 1024.0);
        QVERIFY(!view.totalsTable()->isVisibleTo(&view));
        QVERIFY(!view.totalsCaption()->isVisibleTo(&view));
        QVERIFY(!view.errorBlock()->isVisibleTo(&view));
        QVERIFY(!view.fallbackNote()->isVisibleTo(&view));

        f.inject.setStatsError(u"统计刷新失败：HTTP 500"_s);
        QVERIFY(view.errorBlock()->isVisibleTo(&view));
        QCOMPARE(view.overlayText(), u"暂时无法读取速率"_s);
    }

    // Assistive technologies meet a chart of three parts: the time axis, the rate axis and the
    // series with its two directions, each named, over the matching part of the chart.
    void chartParts()
    {
        Fixture f;
        TrafficStatsView &view = f.make();
        QAccessibleInterface *chart = QAccessible::queryAccessibleInterface(view.chart());
        QVERIFY(chart);
        QCOMPARE(chart->role(), QAccessible::Chart);
        QStringList names;
        for (int i = 0; i < chart->childCount(); ++i) {
            QCOMPARE(chart->child(i)->parent(), chart);
            QCOMPARE(chart->indexOfChild(chart->child(i)), i);
            names << chart->child(i)->text(QAccessible::Name);
        }
        QCOMPARE(names, (QStringList { u"时间"_s, u"字节/秒"_s, u"方向"_s }));
        QAccessibleInterface *series = chart->child(2);
        QCOMPARE(series->childCount(), 2);
        QCOMPARE(series->child(0)->text(QAccessible::Name), u"下载"_s);
        QCOMPARE(series->child(1)->text(QAccessible::Name), u"上传"_s);
        QCOMPARE(series->child(1)->parent(), series);
        const QRect plot(view.chart()->mapToGlobal(view.chart()->plotRect().toAlignedRect().topLeft()),
            view.chart()->plotRect().toAlignedRect().size());
        QCOMPARE(series->rect(), plot);
        QVERIFY(chart->child(0)->rect().top() > plot.bottom());
        QVERIFY(chart->child(1)->rect().right() < plot.left());
    }

    // Names b, A, a: the picker lists them in code-point order after "全部流量", a subscription
    // node by its label; the table shows the overall row first.
    void pickerAndTotals()
    {
        Fixture f;
        f.inject.setStats(statistics(3, {u"b"_s, u"A"_s, u"a"_s, u"@Airport/HK%2001"_s}));
        TrafficStatsView &view = f.make();
        QVERIFY(view.picker()->isEnabled());
        QCOMPARE(pickerEntries(view.picker()),
            (QStringList{u"全部流量"_s, u"Airport / HK 01"_s, u"A"_s, u"a"_s, u"b"_s}));
        QStringList rows;
        for (int r = 0; r < view.totalsModel()->rowCount(); ++r)
            rows << view.totalsModel()->index(r, 0).data().toString();
        QCOMPARE(rows, (QStringList{u"全部流量"_s, u"Airport / HK 01"_s, u"A"_s, u"a"_s, u"b"_s}));
        QCOMPARE(view.totalsModel()->index(1, 0).data(Qt::ToolTipRole).toString(), u"Airport / HK 01"_s);
        QCOMPARE(view.totalsTable()->height(), 5 * 30 + 32);

        // The chart's description names the raw policy.
        view.pick(u"@Airport/HK%2001"_s);
        QCOMPARE(view.chart()->accessibleDescription(), u"@Airport/HK%2001，最近 10 分钟的上传与下载速率"_s);
        view.pick(std::nullopt);
        QCOMPARE(view.chart()->accessibleDescription(), u"全部流量，最近 10 分钟的上传与下载速率"_s);
    }

    // In English the interface's words are translated; policy names stay as written, even a name
    // that reads like an interface word.
    void englishKeepsNames()
    {
        Localization::install(std::make_shared<Localizer>(true,
            LocalizationSetup::readTable(LocalizationSetup::tablePath(QStringLiteral(PALVEX_BUNDLE_DIR "/Resources"))),
            PlatformWords(u"/opt/palvex"_s)));
        QStringList picker;
        QStringList rows;
        {
            Fixture f;
            f.inject.setStats(statistics(3, {u"自动选择"_s, u"全部流量"_s}));
            TrafficStatsView &view = f.make();
            picker = pickerEntries(view.picker());
            for (int r = 0; r < view.totalsModel()->rowCount(); ++r)
                rows << view.totalsModel()->index(r, 0).data().toString();
        }
        Localization::install(nullptr);
        QCOMPARE(picker.size(), 3);
        QVERIFY(picker.first() != u"全部流量"_s); // the interface's own entry is translated
        QCOMPARE(picker.mid(1), (QStringList{u"全部流量"_s, u"自动选择"_s}));
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.first(), picker.first());
        QCOMPARE(rows.mid(1), (QStringList{u"全部流量"_s, u"自动选择"_s}));
    }

    // A picked policy that vanishes: everything shows all traffic at once, and the pick is let go.
    void vanishedPolicy()
    {
        Fixture f;
        f.inject.setStats(statistics(4, {u"DIRECT"_s, u"Proxy"_s}));
        TrafficStatsView &view = f.make();
        view.pick(u"Proxy"_s);
        QCOMPARE(view.effectivePolicy(), std::optional(u"Proxy"_s));
        QCOMPARE(view.chart()->samples().last().down, 2000.0);
        f.inject.setStats(statistics(4, {u"DIRECT"_s}));
        QCOMPARE(view.effectivePolicy(), std::optional<QString>());
        QCOMPARE(view.policy(), std::optional<QString>());
        QCOMPARE(view.picker()->currentText(), u"全部流量"_s);
        QCOMPARE(view.chart()->samples().last().down, 1000.0);

        // The core stops and starts again: no statistics, so the pick is gone for good.
        f.inject.setStats(statistics(4, {u"Proxy"_s}));
        view.pick(u"Proxy"_s);
        f.inject.setState(CoreState::stopped());
        f.inject.setStats(std::nullopt);
        f.inject.setState(CoreState::running());
        f.inject.setStats(statistics(4, {u"Proxy"_s}));
        QCOMPARE(view.policy(), std::optional<QString>());
        QCOMPARE(view.picker()->currentText(), u"全部流量"_s);
    }

    // Another selection starts the legend over from its newest sample, unsmoothed.
    void legendRestarts()
    {
        Fixture f;
        TrafficStats stats = statistics(3, {u"Proxy"_s}, 1000);
        stats.history.last().policies[0].down = 64 * 1024;
        f.inject.setStats(stats);
        TrafficStatsView &view = f.make();
        QCOMPARE(view.downLegend()->rateText(), u"1.0 KB/s"_s);
        view.pick(u"Proxy"_s);
        QCOMPARE(view.downLegend()->rateText(), u"64 KB/s"_s);
        // The same newest time changes nothing; a new one is smoothed.
        Q_EMIT f.showcase.core->trafficChanged();
        QCOMPARE(view.downLegend()->rateText(), u"64 KB/s"_s);
        TrafficStatsPoint next{t0 + 3000, 0, 0, {{u"Proxy"_s, 0, 32 * 1024}}};
        stats.history.append(next);
        f.inject.setStats(stats);
        QCOMPARE(view.downLegend()->rateText(), u"48 KB/s"_s);
    }

    // One sample: points and no lines to draw; two: lines and no points. The y axis tops at
    // 1.1 × the peak with a 1 KB/s floor; the x axis ends at the newest sample.
    void chartMarks_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<quint64>("down");
        QTest::addColumn<int>("points");
        QTest::addColumn<double>("top");
        QTest::newRow("one sample") << 1 << quint64(500) << 1 << 1024.0;
        QTest::newRow("two samples") << 2 << quint64(10000) << 0 << 11000.0;
    }
    void chartMarks()
    {
        QFETCH(int, count);
        QFETCH(quint64, down);
        Fixture f;
        f.inject.setStats(statistics(count, {}, down));
        TrafficStatsView &view = f.make();
        QCOMPARE(view.chart()->linePoints(), count);
        QTEST(int(view.chart()->markedPoints()), "points");
        QTEST(view.chart()->range().top, "top");
        QCOMPARE(view.chart()->range().end.toMSecsSinceEpoch(), qint64(t0) + (count - 1) * 1000);
        QCOMPARE(view.chart()->range().start, view.chart()->range().end.addSecs(-600));
        QCOMPARE(view.chart()->rateAxisTop(), view.chart()->range().top);
        QCOMPARE(view.chart()->rateAxisLabels().first(), u"0 KB/s"_s);
    }

    // Statistics every 5 s: a tick between them replaces no points.
    void unchangedStatisticsReplaceNothing()
    {
        Fixture f;
        f.inject.setStats(statistics(600, {u"Proxy"_s}));
        TrafficStatsView &view = f.make();
        const int before = view.chart()->replacements();
        f.inject.setTraffic(Traffic{5, 6, 7});
        QCOMPARE(view.chart()->replacements(), before);
        f.inject.setStats(statistics(601, {u"Proxy"_s}));
        QCOMPARE(view.chart()->replacements(), before + 1);
    }

    // The chart changes every second while idle, so its axes stay calm: at the same scale a new
    // sample lays nothing out again and repaints the plot and the time labels, not the rate
    // labels; the time ticks sit on round two-minute times and slide with the data; a new peak
    // lays the rate axis out again.
    void calmAxes()
    {
        const auto sample = [](qint64 ms, double down) {
            return TrafficRatePoint{QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC), down / 2, down};
        };
        QList<TrafficRatePoint> samples;
        for (int i = 0; i < 600; ++i)
            samples.append(sample(qint64(t0) + i * 1000, 500));
        RateChartView chart(RateChartView::Style::statistics);
        chart.resize(600, 200);
        chart.show(); // takes its size
        chart.setSamples(samples, RateCharts::statsRange(samples, {}));
        const int layouts = chart.layouts();
        const QStringList rateLabels = chart.rateAxisLabels();
        QCOMPARE(rateLabels.first(), u"0 KB/s"_s);
        QVERIFY(!chart.movingArea().contains(QPoint(0, 0))); // the rate labels' column

        QStringList seenLabels;
        for (int second = 0; second < 180; ++second) {
            samples.removeFirst();
            samples.append(sample(samples.last().time.toMSecsSinceEpoch() + 1000, 500));
            QVERIFY(chart.setSamples(samples, RateCharts::statsRange(samples, {})));
            const QList<qint64> ticks = chart.timeTicks();
            QVERIFY(ticks.size() >= 4 && ticks.size() <= 6);
            for (qint64 tick : ticks) {
                const qint64 local = tick + QDateTime::fromMSecsSinceEpoch(tick).offsetFromUtc() * 1000;
                QCOMPARE(local % 120000, 0);
            }
            for (const QString &label : chart.timeLabels())
                if (!seenLabels.contains(label))
                    seenLabels << label;
        }
        QCOMPARE(chart.layouts(), layouts);
        QCOMPARE(chart.rateAxisLabels(), rateLabels);
        // Three minutes bring one or two new ticks: their texts are all that was made.
        QVERIFY2(seenLabels.size() <= 8, qPrintable(seenLabels.join(u' ')));
        for (const QString &label : std::as_const(seenLabels))
            QVERIFY2(label.endsWith(u":00"_s), qPrintable(label));

        samples.append(sample(samples.last().time.toMSecsSinceEpoch() + 1000, 100 * 1024));
        chart.setSamples(samples, RateCharts::statsRange(samples, {}));
        QCOMPARE(chart.layouts(), layouts + 1);
        QVERIFY(chart.rateAxisLabels() != rateLabels);
        QCOMPARE(chart.rateAxisTop(), chart.range().top);

        QCOMPARE(RateChartView::timeStep(600), 120);
        QCOMPARE(RateChartView::timeStep(59), 10);
        QCOMPARE(RateChartView::timeStep(3), 1);
    }

    // The fallback: the overall title and note, the application's own samples, a disabled
    // picker, one row from the counters (none without them).
    void fallback()
    {
        Fixture f;
        f.inject.setStatsFallback(true);
        f.inject.setStatsHistory({{QDateTime::fromMSecsSinceEpoch(t0, Qt::UTC), 10, 2048}});
        f.inject.setTraffic(Traffic{111, 222, 1});
        TrafficStatsView &view = f.make();
        QCOMPARE(view.cardTitle(), u"总体流量"_s);
        QVERIFY(view.fallbackNote()->isVisibleTo(&view));
        QVERIFY(!view.picker()->isEnabled());
        QCOMPARE(view.chart()->samples().size(), 1);
        QCOMPARE(view.downLegend()->rateText(), u"2.0 KB/s"_s);
        QCOMPARE(view.totalsModel()->rows(), (QList<TrafficStatsRules::TotalRow>{{std::nullopt, 111, 222}}));
        QCOMPARE(view.totalsTable()->height(), 62);
        QVERIFY(view.totalsTable()->isVisibleTo(&view));

        f.inject.setTraffic(std::nullopt);
        QVERIFY(!view.totalsTable()->isVisibleTo(&view));
        QVERIFY(!view.totalsCaption()->isVisibleTo(&view));
    }

    void twelveRowsScroll()
    {
        Fixture f;
        QStringList names;
        for (int i = 0; i < 11; ++i)
            names << u"P%1"_s.arg(i, 2, 10, QChar(u'0'));
        f.inject.setStats(statistics(2, names));
        TrafficStatsView &view = f.make();
        QCOMPARE(view.totalsModel()->rowCount(), 12);
        QCOMPARE(view.totalsTable()->height(), 272);
    }

    void narrowHeaderStacks()
    {
        Fixture f;
        TrafficStatsView &view = f.make();
        view.show();
        view.resize(760, view.height());
        QCoreApplication::processEvents();
        QVERIFY(!view.headerStacked());
        QCOMPARE(view.picker()->width(), TrafficStatsView::pickerWidth);
        view.resize(300, view.height());
        QCoreApplication::processEvents();
        QVERIFY(view.headerStacked());
        QVERIFY(view.picker()->geometry().top() > 0);
        view.resize(760, view.height());
        QCoreApplication::processEvents();
        QVERIFY(!view.headerStacked());
    }

    void emptyStates_data()
    {
        QTest::addColumn<CoreState>("state");
        QTest::addColumn<bool>("coreRunning");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("button");
        QTest::newRow("starting, process launched") << CoreState::starting() << true << u"Palvex 启动中"_s << false;
        QTest::newRow("starting, nothing yet") << CoreState::starting() << false << u"Palvex 启动中"_s << true;
        QTest::newRow("stopped") << CoreState::stopped() << false << u"Palvex 未运行"_s << true;
        QTest::newRow("failed") << CoreState::failed(u"boom"_s) << false << u"Palvex 未运行"_s << true;
    }
    void emptyStates()
    {
        QFETCH(CoreState, state);
        QFETCH(bool, coreRunning);
        QFETCH(QString, title);
        QFETCH(bool, button);
        Fixture f;
        f.inject.setState(state);
        if (coreRunning)
            f.inject.setRootPID(4242);
        TrafficStatsView &view = f.make();
        QVERIFY(!view.runningContent()->isVisibleTo(&view));
        QWidget *empty = view.emptyContent();
        QVERIFY(empty && empty->isVisibleTo(&view));
        QStringList texts;
        for (const TokenLabel *label : empty->findChildren<TokenLabel *>())
            texts << label->text();
        QVERIFY2(texts.contains(title), qPrintable(texts.join(u'|')));
        // The header stays above the empty state.
        QVERIFY(view.picker()->isVisibleTo(&view));
        QVERIFY(!view.picker()->isEnabled());
        QList<QAbstractButton *> buttons = empty->findChildren<QAbstractButton *>();
        QCOMPARE(!buttons.isEmpty(), button);
        if (button) {
            buttons.first()->click();
            QCOMPARE(f.actions.calls, QStringList{u"setSystemProxy(1)"_s});
        }
        // Running again: the content comes back and the empty state goes.
        f.inject.setRootPID(std::nullopt);
        f.inject.setState(CoreState::running());
        QVERIFY(view.runningContent()->isVisibleTo(&view));
        QVERIFY(!view.emptyContent());
    }

    // The totals model: values change in place, other names reset.
    void totalsModel()
    {
        TrafficTotalsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRows({{std::nullopt, 1, 2}, {u"A"_s, 3, 4}});
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.setRows({{std::nullopt, 1, 2}, {u"A"_s, 30, 4}});
        QCOMPARE(changed.size(), 1);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(changed.first().at(0).value<QModelIndex>().row(), 1);
        QCOMPARE(model.index(1, TrafficTotalsModel::uploadColumn).data().toString(), u"0.0 KB"_s);
        model.setRows({{std::nullopt, 1, 2}, {u"A"_s, 30, 4}});
        QCOMPARE(changed.size(), 1);
        model.setRows({{std::nullopt, 1, 2}, {u"B"_s, 30, 4}, {u"C"_s, 1, 1}});
        QCOMPARE(reset.size(), 1);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), u"策略"_s);
    }
};

PALVEX_TEST_MAIN(TestTrafficStatsView)
#include "tst_trafficstatsview.moc"
