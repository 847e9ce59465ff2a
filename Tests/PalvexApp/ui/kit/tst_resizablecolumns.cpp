// Column shares and pane widths: the stored JSON, the pair rule, the pane's clamp and drag, and
// the dividers as widgets against a real user-defaults store.
#include "ui/kit/ResizableColumns.h"

#include "Platform/Defaults.h"

#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

using Shares = QList<double>;

namespace {

// Four shares summing to 1.0. Every malformed row below must give these back.
const Shares fallback{0.06, 0.2, 0.5, 0.24};

// An "Other" entry always sits beside the key under test, so tests can check that unrelated tables
// survive. arrayJson is inserted verbatim, which lets rows store malformed arrays.
QByteArray stored(const QString &key, const QString &arrayJson)
{
    return u"{\"Other\":[0.5,0.5],\"%1\":%2}"_s.arg(key, arrayJson).toUtf8();
}

// Element-wise with a 1e-9 tolerance, because share arithmetic in doubles, such as 0.25 + 0.1, is
// not exact.
bool near(const Shares &a, const Shares &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (std::abs(a[i] - b[i]) > 1e-9)
            return false;
    return true;
}

} // namespace

class TestResizableColumns : public QObject {
    Q_OBJECT

    TestSupport::TempHome home;

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    // A stored array is kept only when it has as many entries as the fallback, every entry is a
    // positive number and the sum is close enough to 1. Otherwise the fallback comes back.
    void shares_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<Shares>("expected");
        QTest::newRow("empty data") << QByteArray() << fallback;
        QTest::newRow("damaged") << QByteArray("{\"RulesBrowser\":[0.1,") << fallback;
        QTest::newRow("not an object") << QByteArray("[1]") << fallback;
        QTest::newRow("no entry") << QByteArray("{\"Rule\":[1]}") << fallback;
        QTest::newRow("valid") << stored(u"RulesBrowser"_s, u"[0.1,0.2,0.4,0.3]"_s) << Shares{0.1, 0.2, 0.4, 0.3};
        QTest::newRow("one too many") << stored(u"RulesBrowser"_s, u"[0.1,0.2,0.4,0.2,0.1]"_s) << fallback;
        QTest::newRow("one too few") << stored(u"RulesBrowser"_s, u"[0.2,0.4,0.4]"_s) << fallback;
        QTest::newRow("a zero") << stored(u"RulesBrowser"_s, u"[0,0.3,0.4,0.3]"_s) << fallback;
        QTest::newRow("negative") << stored(u"RulesBrowser"_s, u"[-0.1,0.4,0.4,0.3]"_s) << fallback;
        QTest::newRow("not a number") << stored(u"RulesBrowser"_s, u"[\"x\",0.3,0.4,0.3]"_s) << fallback;
        // A sum of 0.985 (off by 0.015) is rejected, while 0.995 (off by 0.005) is kept. The
        // accepted gap lies between those two.
        QTest::newRow("sum 0.985") << stored(u"RulesBrowser"_s, u"[0.1,0.2,0.4,0.285]"_s) << fallback;
        QTest::newRow("sum 0.995 kept") << stored(u"RulesBrowser"_s, u"[0.1,0.2,0.4,0.295]"_s)
                                        << Shares{0.1, 0.2, 0.4, 0.295};
    }
    void shares()
    {
        QFETCH(QByteArray, data);
        QFETCH(Shares, expected);
        QCOMPARE(ColumnSizing::shares(data, u"RulesBrowser"_s, fallback), expected);
    }

    void savingKeepsOtherTables()
    {
        // Saving into empty data yields an object holding only this key.
        const QByteArray first = ColumnSizing::saving(fallback, u"RulesBrowser"_s, QByteArray());
        QCOMPARE(QJsonDocument::fromJson(first).object().keys(), QStringList{u"RulesBrowser"_s});
        const QByteArray second = ColumnSizing::saving({0.5, 0.5}, u"Other"_s, first);
        const QJsonObject object = QJsonDocument::fromJson(second).object();
        QCOMPARE(object.keys().size(), 2);
        // Saving another table's key leaves the first entry readable and unchanged.
        QCOMPARE(ColumnSizing::shares(second, u"RulesBrowser"_s, {0.25, 0.25, 0.25, 0.25}), fallback);
        // Damaged data starts again from an empty object.
        QCOMPARE(QJsonDocument::fromJson(ColumnSizing::saving({1}, u"X"_s, "{oops")).object().keys(),
                 QStringList{u"X"_s});
        // A share JSON cannot hold leaves the data as it was.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // A NaN or infinite share returns the input bytes unchanged, not a partial write.
        QCOMPARE(ColumnSizing::saving({nan, 0.5}, u"Other"_s, second), second);
        QCOMPARE(ColumnSizing::saving({std::numeric_limits<double>::infinity()}, u"Other"_s, second), second);
    }

    void pairRule_data()
    {
        QTest::addColumn<Shares>("start");
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("delta");
        QTest::addColumn<double>("width");
        QTest::addColumn<Shares>("expected");
        // A delta of 100 at a width of 1000 is a share of 0.1. It moves from the right neighbour
        // to the dragged column: 0.35 and 0.15.
        QTest::newRow("a small move") << Shares{0.25, 0.25, 0.5} << 0 << 100.0 << 1000.0 << Shares{0.35, 0.15, 0.5};
        // 60 points at a width of 1000 is 0.06. The pair keeps its total of 0.5, so the neighbour
        // gets 0.44.
        QTest::newRow("far left stops at 60 points") << Shares{0.2, 0.3, 0.5} << 0 << -5000.0 << 1000.0
                                                     << Shares{0.06, 0.44, 0.5};
        QTest::newRow("far right stops at 60 points") << Shares{0.2, 0.3, 0.5} << 0 << 5000.0 << 1000.0
                                                      << Shares{0.44, 0.06, 0.5};
        // The pair totals 0.1, or 100 points, which is less than two minimums of 60. Both end at
        // an equal 0.05.
        QTest::newRow("a pair under 120 ends equal") << Shares{0.02, 0.08, 0.9} << 0 << -300.0 << 1000.0
                                                     << Shares{0.05, 0.05, 0.9};
        // These four rows — zero width, last column, negative index and infinite delta — each
        // return the shares untouched.
        QTest::newRow("width 0") << Shares{0.25, 0.75} << 0 << 10.0 << 0.0 << Shares{0.25, 0.75};
        QTest::newRow("last column has no neighbour") << Shares{0.25, 0.75} << 1 << 10.0 << 1000.0 << Shares{0.25, 0.75};
        QTest::newRow("negative index") << Shares{0.25, 0.75} << -1 << 10.0 << 1000.0 << Shares{0.25, 0.75};
        QTest::newRow("infinite delta") << Shares{0.25, 0.75} << 0 << std::numeric_limits<double>::infinity() << 1000.0
                                        << Shares{0.25, 0.75};
        // Index 2 pairs with column 3: -100 points takes 0.1 from column 2 and gives it to column
        // 3.
        QTest::newRow("middle pair") << Shares{0.06, 0.2, 0.5, 0.24} << 2 << -100.0 << 1000.0
                                     << Shares{0.06, 0.2, 0.4, 0.34};
    }
    void pairRule()
    {
        QFETCH(Shares, start);
        QFETCH(int, index);
        QFETCH(double, delta);
        QFETCH(double, width);
        QFETCH(Shares, expected);
        const Shares result = ColumnSizing::dragged(start, index, delta, width);
        // On failure, the message lists the result's shares joined by commas.
        QVERIFY2(near(result, expected), qPrintable(u"%1"_s.arg(QStringList([&] {
            QStringList t;
            for (double d : result)
                t << QString::number(d);
            return t;
        }()).join(u", "_s))));
    }

    void dragAtWidthZeroStillSavesTheFallback()
    {
        // At width 0 the drag changes nothing, but the fallback is still stored. Reading back then
        // gives the fallback, not the 0.25 list passed as a default.
        const QByteArray data = ColumnSizing::applyDrag(QByteArray(), u"Rule"_s, ColumnSizing::fallback(u"Rule"_s), 0,
                                                        20, 0);
        QCOMPARE(ColumnSizing::shares(data, u"Rule"_s, {0.25, 0.25, 0.25, 0.25}), ColumnSizing::fallback(u"Rule"_s));
        // Index 1 with +100 at 1000 moves 0.1 from column 2 to column 1: 0.32 → 0.42 and 0.2 →
        // 0.1.
        const QByteArray moved = ColumnSizing::applyDrag(stored(u"Rule"_s, u"[0.3,0.32,0.2,0.18]"_s), u"Rule"_s,
                                                         ColumnSizing::fallback(u"Rule"_s), 1, 100, 1000);
        QVERIFY(near(ColumnSizing::shares(moved, u"Rule"_s, ColumnSizing::fallback(u"Rule"_s)), {0.3, 0.42, 0.1, 0.18}));
        QCOMPARE(ColumnSizing::shares(moved, u"Other"_s, {0.1, 0.9}), (Shares{0.5, 0.5}));
        // Reset stores the fallback for the key, so it reads back even against a different
        // default.
        QCOMPARE(ColumnSizing::shares(ColumnSizing::reset(moved, u"Rule"_s, ColumnSizing::fallback(u"Rule"_s)),
                                      u"Rule"_s, {0.25, 0.25, 0.25, 0.25}),
                 ColumnSizing::fallback(u"Rule"_s));
    }

    void handleReportsMovementSinceThePreviousChange()
    {
        ColumnResizeHandle handle;
        QCOMPARE(handle.cursor().shape(), Qt::SizeHorCursor);
        QSignalSpy resized(&handle, &ColumnResizeHandle::resize);
        // Each report is the movement since the previous one: 10, then 25 − 10 = 15, then 30 − 25
        // = 5.
        handle.dragTo(10);
        handle.dragTo(25);
        handle.dragTo(30);
        handle.endDrag();
        // endDrag clears the reference point, so 4 is reported from 0 and not from 30.
        handle.dragTo(4); // a new drag starts from 0
        QList<double> deltas;
        for (const auto &call : resized)
            deltas << call.at(0).toDouble();
        QCOMPARE(deltas, (QList<double>{10, 15, 5, 4}));

        // A mouse drag to the right reports a widening, and a double-click resets.
        QSignalSpy reset(&handle, &ColumnResizeHandle::reset);
        handle.show();
        const qsizetype before = resized.size();
        // Pressing at x = 2 and moving to 11 drags rightwards, so the last reported delta is
        // positive.
        QTest::mousePress(&handle, Qt::LeftButton, {}, QPoint(2, 14));
        QTest::mouseMove(&handle, QPoint(11, 14));
        QTest::mouseRelease(&handle, Qt::LeftButton, {}, QPoint(11, 14));
        QVERIFY(resized.size() > before);
        QVERIFY(resized.last().at(0).toDouble() > 0);
        QTest::mouseDClick(&handle, Qt::LeftButton, {}, QPoint(6, 14));
        QCOMPARE(reset.size(), 1);
    }

    // A divider's drag moves the columns in memory and stores the shares once, when it ends; an
    // empty store then gains only this table's key. A reset stores at once.
    void headerStoresItsSharesWhenTheDragEnds()
    {
        // The store lives under the test's temporary home. At width 1000 the group table's
        // fallback lays out as 180, 220 and 600.
        Defaults defaults(home.path() + u"/header"_s, u"tests"_s);
        ColumnHeader header(defaults, ColumnSizing::groupTable, {u"名称"_s, u"类型"_s, u"成员 / 自动测试"_s},
                            ColumnSizing::fallback(ColumnSizing::groupTable));
        header.resize(1000, 28);
        QCOMPARE(header.columnWidths(), (QList<int>{180, 220, 600}));
        QCOMPARE(header.handles().size(), 2);
        QSignalSpy changed(&header, &ColumnHeader::sharesChanged);
        QSignalSpy written(&defaults, &Defaults::changed);
        // The offsets are cumulative from the drag start (-10 to -100), and each one emits
        // sharesChanged. Handle 1 sits between columns 1 and 2, so 100 points pass from column 1
        // to column 2.
        for (int step = 1; step <= 10; ++step)
            header.handles()[1]->dragTo(-10.0 * step);
        QCOMPARE(changed.size(), 10);
        QCOMPARE(header.columnWidths(), (QList<int>{180, 120, 700}));
        // Nothing reaches the store while the drag is in progress.
        QCOMPARE(written.size(), 0);
        QVERIFY(!defaults.data(ColumnSizing::sharesKey));
        // Ending the drag writes once. The new object holds only this table's key, since the store
        // was empty.
        header.handles()[1]->endDrag();
        QCOMPARE(written.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(*defaults.data(ColumnSizing::sharesKey)).object().keys(),
                 QStringList{u"Proxy Group"_s});
        QCOMPARE(header.columnWidths(), (QList<int>{180, 120, 700}));
        // Another header of the same table reads what was stored.
        ColumnHeader again(defaults, ColumnSizing::groupTable, {u"名称"_s, u"类型"_s, u"成员 / 自动测试"_s},
                           ColumnSizing::fallback(ColumnSizing::groupTable));
        again.resize(1000, 28);
        QCOMPARE(again.columnWidths(), (QList<int>{180, 120, 700}));
        // A press and release without movement writes nothing.
        header.handles()[0]->endDrag();
        QCOMPARE(written.size(), 1);
        // Emitting reset stands in for a double-click. It writes the fallback at once, and the
        // second header follows the store, reverting too.
        Q_EMIT header.handles()[0]->reset();
        QCOMPARE(written.size(), 2);
        QCOMPARE(header.columnWidths(), (QList<int>{180, 220, 600}));
        QCOMPARE(again.columnWidths(), (QList<int>{180, 220, 600}));
    }

    void paneRules()
    {
        const PaneSizing::Range range{260, 620};
        // Stored widths outside 260 to 620 are shown at the nearer bound.
        QCOMPARE(PaneSizing::shown(900, range), 620.0);
        QCOMPARE(PaneSizing::shown(100, range), 260.0);
        // A leading-edge pane widens when dragged left, so 340 + 50 = 390. A trailing-edge pane
        // narrows to 290. From 600 the result is capped at 620.
        QCOMPARE(PaneSizing::dragged(340, -50, PaneSizing::Edge::leading, range), 390.0);
        QCOMPARE(PaneSizing::dragged(340, -50, PaneSizing::Edge::trailing, range), 290.0);
        QCOMPARE(PaneSizing::dragged(600, -50, PaneSizing::Edge::leading, range), 620.0);
        // The dashboard's bounds follow the holding view's width.
        QCOMPARE(PaneSizing::dashboardApplications(500).range.upper, 160.0);
        QCOMPARE(PaneSizing::dashboardApplications(1000).range.upper, 240.0);
        QCOMPARE(PaneSizing::dashboardApplications(2000).range.upper, 260.0);
        QCOMPARE(PaneSizing::dashboardInspector(500).range.upper, 240.0);
        QCOMPARE(PaneSizing::dashboardInspector(1000).range.upper, 320.0);
        QCOMPARE(PaneSizing::dashboardInspector(2000).range.upper, 400.0);
    }

    // A pane shows its stored width within the range; a drag moves it in memory, from what it
    // shows, and stores it once when it ends; a reset springs back and stores the default once.
    void paneShowsClampedAndDragsFromWhatItShows()
    {
        Defaults defaults(home.path() + u"/defaults"_s, u"tests"_s);
        // The stored 900 is above the requests-detail range, whose upper bound shows as 620.
        defaults.setDouble(u"pane.width.requests.detail"_s, 900);
        QWidget host;
        auto *pane = new ResizablePane(defaults, PaneSizing::requestsDetail(), new QWidget, &host);
        QCOMPARE(pane->width(), 620);
        QCOMPARE(pane->storedWidth(), 900.0); // not corrected
        QCOMPARE(pane->handle()->cursor().shape(), Qt::SizeHorCursor);
        // The handle is parented to the host, not to the pane.
        QCOMPARE(pane->handle()->parentWidget(), &host);
        QSignalSpy written(&defaults, &Defaults::changed);
        // Offsets are measured from the width shown at the drag start, 620, not from the stored
        // 900.
        pane->dragTo(30); // rightwards narrows a leading-edge pane, from 620
        QCOMPARE(pane->width(), 590);
        QCOMPARE(pane->storedWidth(), 900.0);
        // Each offset is applied to the same start: 620 + 50 = 670 clamps to 620.
        pane->dragTo(-50); // same drag, further: from the same start
        QCOMPARE(pane->width(), 620);
        pane->dragTo(-20);
        QCOMPARE(written.size(), 0);
        pane->endDrag();
        QCOMPARE(written.size(), 1);
        QCOMPARE(pane->storedWidth(), 620.0);
        // Writing to the store directly resizes the pane, so it follows the store.
        defaults.setDouble(u"pane.width.requests.detail"_s, 340);
        QCOMPARE(pane->width(), 340);
        pane->dragTo(-50);
        QCOMPARE(pane->width(), 390);
        pane->endDrag();
        QCOMPARE(pane->storedWidth(), 390.0);

        // With reduced motion, the reset is immediate and stores the default, 340, at once.
        DS::setReduceMotion(true);
        pane->resetWidth();
        DS::setReduceMotion(false);
        QCOMPARE(pane->storedWidth(), 340.0);

        // With motion the spring moves the width and stores the default once, at its end.
        defaults.setDouble(u"pane.width.requests.detail"_s, 500);
        written.clear();
        // With motion, the reset runs a spring. Midway the width lies between 500 and 340, and the
        // default is stored only when the spring's time reaches its duration.
        pane->resetWidth();
        QVariantAnimation *spring = pane->resetSpring();
        QCOMPARE(spring->state(), QAbstractAnimation::Running);
        spring->setCurrentTime(spring->duration() / 3);
        QVERIFY(pane->width() < 500 && pane->width() > 340);
        QCOMPARE(written.size(), 0);
        spring->setCurrentTime(spring->duration());
        QCOMPARE(pane->storedWidth(), 340.0);
        QCOMPARE(pane->width(), 340);
        QCOMPARE(written.size(), 1);
    }
};

PALVEX_TEST_MAIN(TestResizableColumns)
#include "tst_resizablecolumns.moc"
