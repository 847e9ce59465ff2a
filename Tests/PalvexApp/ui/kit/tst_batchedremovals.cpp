// Rows leaving a table in batches: under QAbstractItemModelTester, whatever runs leave go in one
// removal (after at most one layout change), the kept rows keep their order, their persistent
// indexes follow them and a reverse index told of the moves stays true.
#include "ui/kit/BatchedRemovalsModel.h"

#include <QAbstractItemModelTester>
#include <QHash>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTest>

namespace {

// Numbers in a column of two, with a reverse index from number to row.
class Numbers : public BatchedRemovalsModel {
public:
    // Row n holds number n and rowOf maps n to n, so the reverse index starts out true; for
    // example, Numbers(3) gives rows {0, 1, 2} and rowOf {0:0, 1:1, 2:2}.
    explicit Numbers(int count)
    {
        for (int n = 0; n < count; ++n) {
            rows.append(n);
            rowOf.insert(n, n);
        }
    }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid) || role != Qt::DisplayRole)
            return {};
        return rows.at(index.row());
    }

    // The numbers are taken out of rowOf first, so the predicate treats a row as leaving exactly
    // when its number is no longer indexed. A duplicate or unknown number changes nothing. The
    // second lambda writes, for each position in the half-open range [from, to) it is handed, the
    // number found there back into rowOf.
    void remove(const QList<int> &numbers)
    {
        for (const int n : numbers)
            rowOf.remove(n);
        removeLeaving(
            rows, [this](qsizetype at) { return !rowOf.contains(rows.at(at)); },
            [this](qsizetype from, qsizetype to) {
                for (qsizetype at = from; at < to; ++at)
                    rowOf[rows.at(at)] = int(at);
            });
    }

    // Public, so the test can compare the kept rows directly.
    QList<int> rows;
    // Maps a number to its row; after remove it must agree with where each surviving persistent
    // index points.
    QHash<int, int> rowOf;
};

} // namespace

class TestBatchedRemovals : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A single contiguous run, no rows or all rows expect no layout change; scattered sets expect
    // exactly one. For example, "scattered" {0, 2, 3, 9, 19} keeps 15 rows.
    void removal_data()
    {
        QTest::addColumn<QList<int>>("leaving");
        QTest::addColumn<int>("layoutChanges");
        QTest::newRow("none") << QList<int> {} << 0;
        QTest::newRow("first") << QList<int> { 0 } << 0;
        QTest::newRow("one run inside") << QList<int> { 3, 4, 5 } << 0;
        QTest::newRow("last run") << QList<int> { 17, 18, 19 } << 0;
        QTest::newRow("scattered") << QList<int> { 0, 2, 3, 9, 19 } << 1;
        QTest::newRow("every other") << QList<int> { 1, 3, 5, 7, 9, 11, 13, 15, 17, 19 } << 1;
        QTest::newRow("all") << QList<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19 }
                             << 0;
    }
    void removal()
    {
        QFETCH(QList<int>, leaving);
        QFETCH(int, layoutChanges);
        Numbers model(20);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Held indexes alternate between columns 0 and 1, so a move that lost or changed the
        // column would be caught.
        QList<QPersistentModelIndex> held;
        for (int row = 0; row < 20; ++row)
            held.append(model.index(row, row % 2));
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);

        model.remove(leaving);

        QList<int> kept;
        for (int n = 0; n < 20; ++n)
            if (!leaving.contains(n))
                kept.append(n);
        QCOMPARE(model.rows, kept);
        // Any non-empty set of leaving rows must arrive as exactly one rowsRemoved.
        QCOMPARE(removed.size(), leaving.isEmpty() ? 0 : 1);
        QCOMPARE(layouts.size(), layoutChanges);
        for (int n = 0; n < 20; ++n) {
            if (leaving.contains(n)) {
                // The leaving number goes in the failure message, so the failing row is named.
                QVERIFY2(!held.at(n).isValid(), qPrintable(QString::number(n)));
                continue;
            }
            QCOMPARE(held.at(n).data().toInt(), n);
            QCOMPARE(held.at(n).column(), n % 2);
            // Ties the reverse index to the persistent index, which the model moved on its own.
            QCOMPARE(model.rowOf.value(n), held.at(n).row());
        }
    }
};

PALVEX_TEST_MAIN(TestBatchedRemovals)
#include "tst_batchedremovals.moc"
