/*
 * Checks that each MonitorTable kind sets up the view and its header: selection, sorting, moving,
 * hover and scroll bar. It also checks that per-column bounds hold while one chosen column absorbs
 * the remaining width, and that header state goes through a ColumnStore of read and write
 * callbacks. Every table comes from makeTable, which adds a header, attaches the caller's model
 * and gives it a fixed size. Saving is deferred by a timer, so tests drive it with a zero delay
 * and by destroying the table.
 */
#include "ui/kit/MonitorTable.h"

#include <QScrollBar>
#include <QStandardItemModel>
#include <QtTest>

#include <memory>


namespace {

using Kind = MonitorTable::Kind;

// The model is not created here. Each test declares its model before the table, so the table is
// destroyed first and never outlives it.
std::unique_ptr<MonitorTable> makeTable(const Kind &kind, QAbstractItemModel *model)
{
    auto table = std::make_unique<MonitorTable>(kind, new MonitorHeader);
    table->setModel(model);
    table->resize(600, 300);
    return table;
}

} // namespace

class TestMonitorTable : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void kindsAreApplied_data()
    {
        QTest::addColumn<bool>("sortable");
        QTest::addColumn<bool>("movable");
        QTest::addColumn<bool>("hover");
        QTest::addColumn<bool>("horizontalBar");
        QTest::addColumn<int>("selection");
        QTest::newRow("data") << false << false << false << false << int(QAbstractItemView::SingleSelection);
        QTest::newRow("dashboard") << true << false << true << true << int(QAbstractItemView::SingleSelection);
        QTest::newRow("log") << false << true << false << false << int(QAbstractItemView::ExtendedSelection);
    }

    void kindsAreApplied()
    {
        QFETCH(bool, sortable);
        QFETCH(bool, movable);
        QFETCH(bool, hover);
        QFETCH(bool, horizontalBar);
        QFETCH(int, selection);
        QStandardItemModel model(3, 3);
        const Kind kind { 26, 24, QAbstractItemView::SelectionMode(selection), sortable, movable, hover, horizontalBar };
        auto table = makeTable(kind, &model);
        QCOMPARE(table->selectionMode(), QAbstractItemView::SelectionMode(selection));
        QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(table->verticalScrollMode(), QAbstractItemView::ScrollPerPixel);
        // Row 2 is checked, so the height applies to rows beyond the first and not just one row.
        QCOMPARE(table->rowHeight(2), 26);
        QCOMPARE(table->horizontalHeader()->height(), 24);
        QVERIFY(table->verticalHeader()->isHidden());
        QCOMPARE(table->isSortingEnabled(), sortable);
        QCOMPARE(table->horizontalHeader()->sectionsClickable(), sortable);
        QCOMPARE(table->horizontalHeader()->isSortIndicatorShown(), sortable);
        QCOMPARE(table->horizontalHeader()->sectionsMovable(), movable);
        QCOMPARE(table->hasMouseTracking(), hover);
        QCOMPARE(table->viewport()->testAttribute(Qt::WA_Hover), hover);
        // The horizontal-bar flag is checked only as "not always off" when set, and "always off"
        // when clear.
        QCOMPARE(table->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff, !horizontalBar);
    }

    // The stretching column takes what the others leave and is not held to its bounds; the others
    // are, each to its own.
    void aStretchingColumnTakesWhatIsLeft_data()
    {
        QTest::addColumn<int>("stretching");
        QTest::newRow("first") << 0;
        QTest::newRow("last") << int(MonitorTable::lastColumn);
    }

    void aStretchingColumnTakesWhatIsLeft()
    {
        QFETCH(int, stretching);
        QStandardItemModel model(2, 4);
        // Only three fields are given, so the remaining flags take their defaults.
        auto table = makeTable({ 28, 28, QAbstractItemView::SingleSelection }, &model);
        const QFont font;
        // Each spec's first number acts as that column's lower bound and its third as its upper
        // bound: column 1 is capped at 120, and column 2 stops at 70. The header's overall minimum
        // is the smallest lower bound, 50.
        table->setColumns({ { 100, 150, {}, {}, font }, { 50, 80, 120, {}, font }, { 70, 90, {}, {}, font },
                              { 60, 80, {}, {}, font } },
            8, stretching);
        table->show();
        // Waiting for exposure gives the viewport its real width before the header length is
        // compared with it.
        QVERIFY(QTest::qWaitForWindowExposed(table.get()));
        QHeaderView *header = table->horizontalHeader();
        // lastColumn stands for the final column, index 3 of the four here.
        const int stretched = stretching == MonitorTable::lastColumn ? 3 : stretching;
        QCOMPARE(header->stretchLastSection(), stretching == MonitorTable::lastColumn);
        QCOMPARE(header->sectionResizeMode(1), QHeaderView::Interactive);
        QCOMPARE(header->minimumSectionSize(), 50);
        // 10 is below column 2's lower bound of 70, so the resize settles at 70.
        header->resizeSection(2, 10);
        QCOMPARE(header->sectionSize(2), 70);
        header->resizeSection(1, 500);
        QCOMPARE(header->sectionSize(1), 120);
        // The sections together fill the viewport exactly. The stretching column takes up whatever
        // the others leave.
        QCOMPARE(header->length(), table->viewport()->width());
        // The stretching column ends wider than 150, the largest value given to column 0, so it is
        // not held to its own bounds.
        QVERIFY(header->sectionSize(stretched) > 150);
    }

    // A restored state is not written back; a change is, once the titles have rested (the timer
    // is no longer active in its own timeout), and a change still waiting when the table goes.
    void columnsAreKeptInTheStore()
    {
        QStandardItemModel model(2, 3);
        // An empty optional means nothing has been stored yet. The restore step reads it through
        // the first callback.
        std::optional<QByteArray> stored;
        int writes = 0;
        const MonitorTable::ColumnStore store { [&stored] { return stored; },
            [&stored, &writes](const QByteArray &state) {
                stored = state;
                ++writes;
            } };
        const Kind kind { 28, 28, QAbstractItemView::ExtendedSelection, false, true };
        {
            auto table = makeTable(kind, &model);
            table->keepColumns(store);
            // With a zero delay, the pending save fires on the next pass of the event loop, which
            // QTRY_COMPARE provides.
            table->setColumnSaveDelay(0);
            table->horizontalHeader()->resizeSection(0, 140);
            QVERIFY(table->columnSaveWaiting());
            QTRY_COMPARE(writes, 1);
            QVERIFY(!table->columnSaveWaiting());
            // This move stays pending when the scope closes, so it exercises the write made on
            // destruction.
            table->horizontalHeader()->moveSection(1, 0);
            QVERIFY(table->columnSaveWaiting());
        }
        // The second write comes from destroying the table while the move was still waiting.
        QCOMPARE(writes, 2);
        {
            auto table = makeTable(kind, &model);
            table->keepColumns(store);
            QCOMPARE(table->columnWidth(0), 140);
            QCOMPARE(table->horizontalHeader()->visualIndex(1), 0);
            // Restoring width and order from the store schedules no write, so the count stays at 2
            // after this table goes.
            QVERIFY(!table->columnSaveWaiting());
        }
        QCOMPARE(writes, 2);
    }
};

QTEST_MAIN(TestMonitorTable)
#include "tst_monitortable.moc"
