// The dashboard's bulk row changes: the sidebar's groups leaving and coming in one pass each
// (under QAbstractItemModelTester, the list read in order and the chosen group found at every
// signal), a listener's removals compacted once, and the table's cell text drawn as
// QPainter::drawText draws it.
#include "ui/pages/dashboard/DashboardSidebar.h"
#include "ui/pages/dashboard/DashboardTableView.h"
#include "ui/pages/dashboard/PendingRemovals.h"

#include "ui/kit/DesignSystem.h"

#include "Platform/ScalarOrder.h"

#include "UiTestSupport.h"

#include <QAbstractItemModelTester>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using DashboardGroups::Group;

namespace {

// "a:3 c:1" → groups a (3) and c (1).
QList<Group> groupsOf(const QString &text)
{
    // Parses the compact "key:count" notation. Each space-separated part is split on ':', which
    // gives the key and a count read with toLongLong; the second Group field is left empty. Each
    // part must contain a colon, or at(1) goes out of range.
    QList<Group> groups;
    for (const QString &part : text.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList pair = part.split(u':');
        groups.append(Group { pair.at(0), std::nullopt, pair.at(1).toLongLong() });
    }
    return groups;
}

// Reads the model back in the same notation, starting from firstGroupRow so that the leading total
// row is left out. This lets results be compared as a single string.
QString textOf(const DashboardSidebarModel &model)
{
    QStringList parts;
    for (int row = DashboardSidebarModel::firstGroupRow; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        parts.append(index.data(DashboardSidebarModel::keyRole).toString() + u':'
            + QString::number(index.data(DashboardSidebarModel::countRole).toLongLong()));
    }
    return parts.join(u' ');
}

// Sums the counts, for example "b:1 e:1 f:1" gives 3. The result is passed as the model's overall
// count, which row 0 is expected to report.
qsizetype total(const QList<Group> &groups)
{
    qsizetype sum = 0;
    for (const Group &g : groups)
        sum += g.count;
    return sum;
}

// At every signal of the model: the rows read in key order, and the chosen group is where its
// key reads.
struct OrderWatch {
    // chosen is the key expected to be selected; checks counts how many times check ran.
    const DashboardSidebarModel &model;
    QString chosen;
    int checks = 0;

    // Walks the group rows and fails unless each key is strictly after the one before it by
    // ScalarOrder::less. It then checks that selectedRow is the row holding chosen, or -1 when
    // that key is absent.
    void check()
    {
        ++checks;
        QString previous;
        int chosenRow = -1;
        for (int row = DashboardSidebarModel::firstGroupRow; row < model.rowCount(); ++row) {
            const QString key = model.index(row).data(DashboardSidebarModel::keyRole).toString();
            // The first group row has no predecessor, so it passes without a comparison.
            QVERIFY2(row == DashboardSidebarModel::firstGroupRow || ScalarOrder::less(previous, key), qPrintable(key));
            if (key == chosen)
                chosenRow = row;
            previous = key;
        }
        QCOMPARE(model.selectedRow(), chosenRow);
    }
};

QImage drawn(const std::function<void(QPainter &)> &draw)
{
    // Each drawing gets an identical 160×40 white canvas and a black pen, so equal images mean the
    // two draw calls put down the same pixels.
    QImage image(160, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    draw(painter);
    return image;
}

} // namespace

class TestDashboardRowChanges : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void sidebarUpdate_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("changes");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("removals");
        QTest::addColumn<int>("insertions");
        // Here a, c, d and g leave. c and d are adjacent, so they form one run, giving three
        // removal runs and three rowsRemoved signals.
        QTest::newRow("scattered removals, first and last among them")
            << u"a:1 b:1 c:1 d:1 e:1 f:1 g:1"_s << u"a:0 c:0 d:0 g:0"_s << u"b:1 e:1 f:1"_s << 3 << 0;
        // Changes arrive out of order. a and b land together before c, d and e land together
        // between c and f, and z lands at the end, giving three insertion runs.
        QTest::newRow("insertions at the front, twice in one place, at the end")
            << u"c:1 f:1"_s << u"z:2 a:1 d:1 e:3 b:1"_s << u"a:1 b:1 c:1 d:1 e:3 f:1 z:2"_s << 0 << 3;
        // b and d leave as one run, leaving f h. Then a and e go in together before f, and i goes
        // in at the end, giving two insertion runs. h only changes its count, so it adds no row
        // signal.
        QTest::newRow("out, in and new counts together")
            << u"b:1 d:2 f:3 h:4"_s << u"d:0 e:5 h:9 a:1 b:0 i:1"_s << u"a:1 e:5 f:3 h:9 i:1"_s << 1 << 2;
        // b leaving and bb arriving at the same spot are counted as one removal and one insertion,
        // not merged.
        QTest::newRow("a new group where one left")
            << u"a:1 b:1 c:1"_s << u"b:0 bb:2"_s << u"a:1 bb:2 c:1"_s << 1 << 1;
        // For b, the later b:4 overrides b:0, so b stays and no removal is signalled. Only c is
        // inserted.
        QTest::newRow("two changes of one key: the last holds")
            << u"a:1 b:1"_s << u"b:0 c:1 b:4"_s << u"a:1 b:4 c:1"_s << 0 << 1;
        // x is unknown at count zero and is ignored, and a keeps its count, so no row signals
        // fire.
        QTest::newRow("an unknown key at zero, an unchanged count")
            << u"a:1 b:1"_s << u"x:0 a:1"_s << u"a:1 b:1"_s << 0 << 0;
        // All three old groups go in one run and d and e arrive in one run, with no model reset.
        QTest::newRow("everything goes, then the list fills again")
            << u"a:1 b:1 c:1"_s << u"a:0 b:0 c:0 d:1 e:1"_s << u"d:1 e:1"_s << 1 << 1;
    }

    void sidebarUpdate()
    {
        QFETCH(QString, before);
        QFETCH(QString, changes);
        QFETCH(QString, after);
        QFETCH(int, removals);
        QFETCH(int, insertions);
        DashboardSidebarModel model;
        const QList<Group> start = groupsOf(before);
        model.setGroups({ total(start), start });
        // The tester is attached after the first setGroups, so it only watches the update. The
        // QtTest reporting mode turns any inconsistency into a test failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // "f" is present in some cases and absent in others, so check expects selectedRow to be -1
        // wherever the resulting list lacks it.
        OrderWatch watch { model, u"f"_s };
        model.setSelected(watch.chosen);
        for (const auto signal : { &QAbstractItemModel::rowsAboutToBeRemoved, &QAbstractItemModel::rowsRemoved,
                 &QAbstractItemModel::rowsAboutToBeInserted, &QAbstractItemModel::rowsInserted })
            connect(&model, signal, this, [&watch] { watch.check(); });
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        const QList<Group> end = groupsOf(after);
        model.update(total(end), groupsOf(changes));
        QCOMPARE(textOf(model), after);
        QCOMPARE(model.groups().groups, end);
        QCOMPARE(model.index(0).data(DashboardSidebarModel::countRole).toLongLong(), total(end));
        QCOMPARE(removed.size(), removals);
        QCOMPARE(inserted.size(), insertions);
        // All changes must arrive as row removals and insertions, never as a reset.
        QCOMPARE(resets.size(), 0);
        QCOMPARE(watch.checks, 2 * (removals + insertions));

        // The same lists through setGroups, which walks both.
        DashboardSidebarModel whole;
        whole.setGroups({ total(start), start });
        QAbstractItemModelTester wholeTester(&whole, QAbstractItemModelTester::FailureReportingMode::QtTest);
        whole.setGroups({ total(end), end });
        QCOMPARE(textOf(whole), after);
        QCOMPARE(whole.groups().groups, end);
    }

    // Runs noted front to back in the numbering of their moment leave the list in one pass.
    void pendingRemovals()
    {
        // Trace: first remove values 1–2. Current index 3 then maps to original 5. After that,
        // current 5–6 map to original 8–9, and compacting leaves 0, 3, 4, 6, 7.
        QList<int> list { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 };
        PendingRemovals pending;
        QVERIFY(pending.isEmpty());
        // The source takes out 1–2, then what was 5 (now 3), then what were 8–9 (now 5–6).
        for (const auto &[first, last] : { std::pair { 1, 2 }, std::pair { 3, 3 }, std::pair { 5, 6 } }) {
            // Each new run starts at or after the runs already noted, in current numbering.
            QVERIFY(pending.follows(first));
            // Maps a current index back to the numbering before any removal, for example 3 → 5
            // after 1–2 are noted.
            const int from = pending.original(first);
            pending.add(from, from + last - first);
        }
        // A run before the noted ones does not follow them.
        QVERIFY(!pending.follows(0));
        QVERIFY(!pending.follows(2));
        QList<qsizetype> moved;
        // Drops every noted range in one pass. The callback gets the new index of each survivor
        // that moved: 3, 4, 6 and 7 end at 1, 2, 3 and 4, while 0 stays put.
        pending.compact(list, [&](qsizetype index) { moved.append(index); });
        QCOMPARE(list, (QList<int> { 0, 3, 4, 6, 7 }));
        QCOMPARE(moved, (QList<qsizetype> { 1, 2, 3, 4 }));
        QVERIFY(pending.isEmpty());
        // Once compacted, the set is empty again, so any index follows and original maps 0 to 0.
        QVERIFY(pending.follows(0));
        QCOMPARE(pending.original(0), 0);
    }

    void cellText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("alignment");
        QTest::addColumn<int>("elide");
        QTest::addColumn<QRectF>("box");
        const int left = Qt::AlignLeft | Qt::AlignVCenter;
        const int right = Qt::AlignRight | Qt::AlignVCenter;
        const QRectF cell(8, 0, 120, 28);
        QTest::newRow("fits, left") << u"app-7"_s << left << int(Qt::ElideRight) << cell;
        QTest::newRow("fits, right") << u"12.3 KB"_s << right << int(Qt::ElideRight) << QRectF(8, 0, 80, 28);
        QTest::newRow("elided in the middle") << u"very-long-host-name-1234.example-42.com:443"_s << left
                                              << int(Qt::ElideMiddle) << cell;
        QTest::newRow("elided at the end, right") << u"1234567890123456"_s << right << int(Qt::ElideRight)
                                                  << QRectF(8, 0, 48, 28);
        QTest::newRow("Chinese") << u"未识别的应用"_s << left << int(Qt::ElideRight) << cell;
        QTest::newRow("right to left") << u"שלום עולם"_s << left << int(Qt::ElideRight) << cell;
        QTest::newRow("a line break") << u"a\nb c"_s << left << int(Qt::ElideRight) << cell;
        // A null string drawn right-aligned.
        QTest::newRow("empty") << QString() << right << int(Qt::ElideRight) << QRectF(8, 0, 60, 28);
        QTest::newRow("centred") << u"12:00:00"_s << int(Qt::AlignCenter) << int(Qt::ElideRight) << QRectF(8, 0, 100, 28);
        // The sidebar's rows: a fractional title box, a count never elided, a row with spacing.
        QTest::newRow("fractional box, elided") << u"a-rather-long-host.example.com"_s << left << int(Qt::ElideMiddle)
                                                << QRectF(40, 2, 97.37, 34);
        QTest::newRow("not elided") << u"123456789"_s << right << int(Qt::ElideNone) << QRectF(40, 2, 100, 34);
    }

    void cellText()
    {
        QFETCH(QString, text);
        QFETCH(int, alignment);
        QFETCH(int, elide);
        QFETCH(QRectF, box);
        const QFont font = DS::font(DS::FontToken::label);
        // Builds the reference image. The text is elided to the box width with metrics for the
        // painter's device (kept unchanged for ElideNone), then drawn with TextSingleLine added to
        // the alignment.
        const QImage expected = drawn([&](QPainter &painter) {
            painter.setFont(font);
            const QString shown = elide == Qt::ElideNone
                ? text
                : QFontMetricsF(font, painter.device()).elidedText(text, Qt::TextElideMode(elide), box.width());
            painter.drawText(box, alignment | Qt::TextSingleLine, shown);
        });
        qreal width = -1;
        const QImage actual = drawn([&](QPainter &painter) {
            // drawLine returns a width, which is checked only in the ElideNone case, against the
            // full text's horizontal advance.
            width = DashboardCellDelegate::drawLine(&painter, box, text, Qt::Alignment(alignment), Qt::TextElideMode(elide), font);
        });
        // The two images must match pixel for pixel.
        QCOMPARE(actual, expected);
        if (elide == Qt::ElideNone)
            QCOMPARE(width, QFontMetricsF(font).horizontalAdvance(text));
    }
};

PALVEX_TEST_MAIN(TestDashboardRowChanges)
#include "tst_dashboardrowchanges.moc"
