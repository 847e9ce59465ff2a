// The execution card's layouts: the flow of path chips (wrapping, the maximum chip width, no
// chips, no proposal) and the picker-and-path row (stacked below 680, the picker's share and its
// bounds, no proposal), first as measurements, then as QLayouts placing real widgets.
#include "ui/pages/policies/OutboundPathLayouts.h"

#include <QTest>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace {

// The height function ignores the width it is offered, so the expected heights never depend on the
// width the flow proposes.
OutboundPathFlow::Child child(double ideal, double height = 26)
{
    return { ideal, [height](double) { return height; } };
}

// A widget that asks for a fixed size.
class Fixed : public QWidget {
public:
    Fixed(QSize size, QWidget *parent) : QWidget(parent), m_size(size) { }
    QSize sizeHint() const override { return m_size; }

private:
    QSize m_size;
};

} // namespace

class TestOutboundPathLayouts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void flowWrapsOntoASecondLine()
    {
        const auto m = OutboundPathFlow::measure({ child(120, 26), child(150, 30), child(140, 26) }, 400, 6, 300);
        QCOMPARE(m.positions, (QList<QPointF> { { 0, 0 }, { 126, 0 }, { 0, 36 } }));
        QCOMPARE(m.sizes, (QList<QSizeF> { { 120, 26 }, { 150, 30 }, { 140, 26 } }));
        QCOMPARE(m.height, 30 + 6 + 26.0);
    }

    // A 500-wide chip is held to the smaller of the maximum chip width and the line: 300 on a 400
    // line, 250 on a 250 line, and 1 on a 0 line.
    void flowCapsAWideChip_data()
    {
        QTest::addColumn<double>("line");
        QTest::addColumn<double>("proposed");
        QTest::newRow("maximum item width") << 400.0 << 300.0;
        QTest::newRow("line width") << 250.0 << 250.0;
        QTest::newRow("no line") << 0.0 << 1.0;
    }
    void flowCapsAWideChip()
    {
        QFETCH(double, line);
        QFETCH(double, proposed);
        double asked = -1;
        const OutboundPathFlow::Child wide { 500, [&asked](double w) {
                                                asked = w;
                                                return 26.0;
                                            } };
        const auto m = OutboundPathFlow::measure({ wide }, line, 6, 300);
        // The height function is asked at the capped width, not at the ideal 500.
        QCOMPARE(asked, proposed);
        QCOMPARE(m.sizes.value(0).width(), proposed);
        QCOMPARE(m.positions.value(0), QPointF(0, 0)); // the first chip of a line stays there
    }

    void flowWithoutChipsOrProposal()
    {
        const auto none = OutboundPathFlow::measure({}, 400, 6, 300);
        QVERIFY(none.sizes.isEmpty());
        QCOMPARE(none.height, 0.0);
        QCOMPARE(OutboundPathFlow::unproposedWidth({}, 6), 1.0);

        const QList<OutboundPathFlow::Child> chips { child(120, 26), child(150, 30), child(140, 26) };
        const double width = OutboundPathFlow::unproposedWidth(chips, 6);
        // One spacing is counted per chip, so the last chip ends at 282 + 140 = 422, within 428,
        // and all three share one line.
        QCOMPARE(width, 120 + 150 + 140 + 3 * 6.0);
        const auto m = OutboundPathFlow::measure(chips, width, 6, 300);
        QCOMPARE(m.positions.last(), QPointF(282, 0)); // one line, as tall as the tallest chip
        QCOMPARE(m.height, 30.0);
    }

    void rowSplits_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("stacked");
        QTest::addColumn<double>("picker");
        QTest::addColumn<double>("path");
        // Below 680 the row stacks and the path takes the whole width. From 680 the parts sit side
        // by side with 16 between: 260 + 16 + 404, 380 + 16 + 604 and 490 + 16 + 894.
        QTest::newRow("679") << 679.0 << true << 490.0 << 679.0;
        QTest::newRow("680") << 680.0 << false << 260.0 << 404.0;
        QTest::newRow("1000") << 1000.0 << false << 380.0 << 604.0;
        QTest::newRow("1400") << 1400.0 << false << 490.0 << 894.0;
        // The split with no proposal totals 304 + 16 + 480 = 800, the width the row layout's size
        // hint reports below.
        QTest::newRow("no proposal") << GlobalOutboundRow::unproposedWidth << false << 304.0 << 480.0;
        QTest::newRow("narrow") << 300.0 << true << 300.0 << 300.0;
    }
    void rowSplits()
    {
        QFETCH(double, width);
        QFETCH(bool, stacked);
        QFETCH(double, picker);
        QFETCH(double, path);
        QList<double> asked;
        const auto l = GlobalOutboundRow::layout(
            width, 16,
            [&](double w) {
                asked.append(w);
                return 38.0;
            },
            [&](double w) {
                asked.append(w);
                return 60.0;
            });
        QCOMPARE(l.stacked, stacked);
        QCOMPARE(l.pickerWidth, picker);
        QCOMPARE(l.pathWidth, path);
        QCOMPARE(asked, (QList<double> { picker, path }));
        // Stacked, the heights add with the spacing; side by side, the row is as tall as its
        // taller part, 60.
        QCOMPARE(l.height(16), stacked ? 38 + 16 + 60.0 : 60.0);
    }

    void flowLayoutPlacesWidgets()
    {
        QWidget host;
        auto *flow = new OutboundPathFlowLayout(6, 300, &host);
        QList<Fixed *> chips;
        for (int w : { 120, 150, 140, 500 }) {
            chips.append(new Fixed({ w, 26 }, &host));
            flow->addWidget(chips.last());
        }
        // Every chip counts at its own width, the 500 one uncapped, plus one spacing per chip.
        QCOMPARE(flow->sizeHint().width(), 120 + 150 + 140 + 500 + 4 * 6);
        // At 400 the chips take three lines: 120 and 150, then 140 alone since 140 + 6 + 300 = 446
        // passes 400, then the 500 chip held to 300.
        QCOMPARE(flow->heightForWidth(400), 26 * 3 + 6 * 2);
        // The rectangle's origin offsets every chip, and the lines start at y 20, 52 and 84, each
        // 26 + 6 below the last.
        flow->setGeometry(QRect(10, 20, 400, flow->heightForWidth(400)));
        QCOMPARE(chips[0]->geometry(), QRect(10, 20, 120, 26));
        QCOMPARE(chips[1]->geometry(), QRect(136, 20, 150, 26));
        QCOMPARE(chips[2]->geometry(), QRect(10, 52, 140, 26));
        QCOMPARE(chips[3]->geometry(), QRect(10, 84, 300, 26));

        QWidget empty;
        auto *none = new OutboundPathFlowLayout(6, 300, &empty);
        QCOMPARE(none->sizeHint(), QSize(1, 0));
        QCOMPARE(none->heightForWidth(400), 0);
    }

    void rowLayoutPlacesPickerAndPath()
    {
        QWidget host;
        auto *row = new GlobalOutboundRowLayout(16, &host);
        auto *picker = new Fixed({ 200, 38 }, &host);
        auto *path = new Fixed({ 300, 26 }, &host);
        row->addWidget(picker);
        row->addWidget(path);
        QCOMPARE(row->sizeHint(), QSize(800, 38));
        row->setGeometry(QRect(0, 0, 1000, 38));
        QCOMPARE(picker->geometry(), QRect(0, 0, 380, 38));
        // The path starts at 380 + 16 = 396 and keeps its own 26 height rather than the row's 38.
        QCOMPARE(path->geometry(), QRect(396, 0, 604, 26));
        QCOMPARE(row->heightForWidth(679), 38 + 16 + 26);
        row->setGeometry(QRect(0, 0, 679, 80));
        QCOMPARE(picker->geometry(), QRect(0, 0, 490, 38));
        QCOMPARE(path->geometry(), QRect(0, 54, 679, 26));
    }
};

PALVEX_TEST_MAIN(TestOutboundPathLayouts)
#include "tst_outboundpathlayouts.moc"
