// Merging a new sorted list into a sorted table under QAbstractItemModelTester: the rows end equal
// to the list, rows come in at most one insertion and go in at most one removal (with at most one
// layout change between, none when each is a single run), changed values are one dataChanged per
// run, and persistent indexes follow their rows or die with them.
#include "ui/kit/SortedRowsModel.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

namespace {

struct Item {
    int key = 0;
    int value = 0;
    bool operator==(const Item &) const = default;
};

bool keyBefore(const Item &a, const Item &b)
{
    return a.key < b.key;
}

class Items : public SortedRowsModel<Item> {
public:
    Items() : SortedRowsModel<Item>(&keyBefore, 2) { }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid) || role != Qt::DisplayRole)
            return {};
        const Item &item = row(index.row());
        return index.column() == 0 ? item.key : item.value;
    }
};

// "1 2 5:7" is keys 1, 2 and 5, the last with the value 7 (others 0).
QList<Item> items(const QString &text)
{
    QList<Item> list;
    for (const QString &word : text.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList parts = word.split(u':');
        list.append({ parts.at(0).toInt(), parts.size() > 1 ? parts.at(1).toInt() : 0 });
    }
    return list;
}

} // namespace

class TestSortedRows : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void merge_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("insertions");
        QTest::addColumn<int>("removals");
        QTest::addColumn<int>("layouts");
        QTest::addColumn<QList<int>>("changedRuns"); // first row of each dataChanged

        QTest::newRow("same") << "1 2 3" << "1 2 3" << 0 << 0 << 0 << QList<int> {};
        QTest::newRow("values change in two runs") << "1 2 3 4 5" << "1:1 2:1 3 4:1 5" << 0 << 0 << 0
                                                   << QList<int> { 0, 3 };
        QTest::newRow("from empty") << "" << "1 2" << 1 << 0 << 0 << QList<int> {};
        QTest::newRow("to empty") << "1 2" << "" << 0 << 1 << 0 << QList<int> {};
        QTest::newRow("one run goes, one comes") << "1 2 3 4" << "3 4 5 6" << 1 << 1 << 0 << QList<int> {};
        QTest::newRow("one replaced inside, one changed") << "1 2 3 5" << "1 2 4 5:1" << 1 << 1 << 0
                                                         << QList<int> { 3 };
        QTest::newRow("scattered arrivals") << "2 4 6" << "1 2 3 4 5 6 7" << 1 << 0 << 1 << QList<int> {};
        QTest::newRow("scattered departures") << "1 2 3 4 5 6 7" << "2 4 6" << 0 << 1 << 1 << QList<int> {};
        QTest::newRow("scattered both ways, values too") << "1 3 5 7 9 11" << "2 3:1 6 7:1 9 10 12" << 1 << 1 << 1
                                                        << QList<int> { 1, 3 };
        // All the old rows are one run, all the new ones another: no layout change.
        QTest::newRow("every row new") << "1 3 5" << "2 4 6" << 1 << 1 << 0 << QList<int> {};
    }
    void merge()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, insertions);
        QFETCH(int, removals);
        QFETCH(int, layouts);
        QFETCH(QList<int>, changedRuns);
        Items model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRows(items(before));
        QList<QPersistentModelIndex> held;
        for (int row = 0; row < model.rowCount(); ++row)
            held.append(model.index(row, row % 2));
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy laidOut(&model, &QAbstractItemModel::layoutChanged);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

        const QList<Item> next = items(after);
        model.setRows(next);

        QCOMPARE(model.rows(), next);
        QCOMPARE(inserted.size(), insertions);
        QCOMPARE(removed.size(), removals);
        QCOMPARE(laidOut.size(), layouts);
        QCOMPARE(resets.size(), 0);
        QList<int> runs;
        for (const QList<QVariant> &signal : changed)
            runs.append(signal.at(0).value<QModelIndex>().row());
        QCOMPARE(runs, changedRuns);
        const QList<Item> old = items(before);
        for (qsizetype i = 0; i < old.size(); ++i) {
            const auto stays = std::find_if(next.cbegin(), next.cend(), [&](const Item &item) {
                return item.key == old.at(i).key;
            });
            if (stays == next.cend()) {
                QVERIFY2(!held.at(i).isValid(), qPrintable(QString::number(old.at(i).key)));
                continue;
            }
            QCOMPARE(held.at(i).row(), int(stays - next.cbegin()));
            QCOMPARE(held.at(i).column(), int(i % 2));
        }
    }
};

PALVEX_TEST_MAIN(TestSortedRows)
#include "tst_sortedrows.moc"
