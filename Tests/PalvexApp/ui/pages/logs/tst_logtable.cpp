// The log table over a list of lines that changes the way the application log does: rows
// follow the change events without a reset, the line at the top and the selected lines stay put
// (or the newest line shows while following), copying takes the right rows, and the header's
// layout is kept in the settings.
#include "ui/pages/logs/LogSeverity.h"
#include "ui/pages/logs/LogTableModel.h"
#include "ui/pages/logs/NativeLogTable.h"

#include "engine/SettingsKeys.h"
#include "ui/kit/BoundedElide.h"
#include "ui/kit/DesignSystem.h"
#include "ui/context/UiContext.h"

#include "Platform/Defaults.h"

#include "UiTestSupport.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QFontMetricsF>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

struct RecordingClipboard : Clipboard {
    QStringList texts;
    void setText(const QString &text) override { texts.append(text); }
};

// Every tenth line from the fourth on warns, every tenth from the eighth on is an error.
QString levelOf(qint64 id)
{
    switch (id % 10) {
    case 3: return u"WARN"_s;
    case 7: return u"error"_s;
    default: return u"INFO"_s;
    }
}

// A table in a shown page over lines it is told about as the log tells: each change of `source`
// is handed to the table (and so to its model) as a delta.
struct TableBench {
    QList<LogLine> source;
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    RecordingClipboard clipboard;
    std::unique_ptr<QWidget> page;
    NativeLogTable *table = nullptr;
    qint64 next = 0;

    explicit TableBench(int lines, QSize size = { 700, 428 }) // 400 pixels of rows below the header
    {
        add(lines);
        page.reset(UiTestSupport::makePage(DS::Scheme::light, size));
        table = new NativeLogTable(source, *defaults, clipboard, page.get());
        auto *layout = new QVBoxLayout(page.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(table);
        page->show();
        QApplication::processEvents();
    }

    void add(int count)
    {
        for (int i = 0; i < count; ++i, ++next)
            source.append(LogLine { next, u"10:00:00"_s, levelOf(next), u"line "_s + QString::number(next) });
    }
    void change(int appended, int trimmed)
    {
        add(appended);
        source.remove(0, trimmed);
        table->apply({ appended, trimmed, false });
    }
    void clear()
    {
        source.clear();
        table->apply({ 0, 0, true });
    }

    LogTableModel *model() const { return table->logModel(); }
    QScrollBar *scroll() const { return table->verticalScrollBar(); }
    // The id of the line at the top of the view and how far the view's top is below its row's top.
    std::pair<qint64, int> top() const
    {
        const int row = table->rowAt(0);
        return { model()->lineId(row).value_or(-1), -table->rowViewportPosition(row) };
    }
    QList<qint64> selectedIds() const
    {
        QList<qint64> ids;
        for (const QModelIndex &index : table->selectionModel()->selectedRows())
            ids.append(model()->lineId(index.row()).value_or(-1));
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    void select(const QList<int> &rows)
    {
        table->clearSelection();
        for (const int row : rows)
            table->selectionModel()->select(model()->index(row, 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QPoint rowCentre(int row) const
    {
        return { 200, table->rowViewportPosition(row) + NativeLogTable::rowHeight / 2 };
    }
};

// Counts what a model announced.
struct ModelSignals {
    explicit ModelSignals(QAbstractItemModel *model)
        : resets(model, &QAbstractItemModel::modelReset), inserts(model, &QAbstractItemModel::rowsInserted),
          removes(model, &QAbstractItemModel::rowsRemoved)
    {
    }
    QSignalSpy resets;
    QSignalSpy inserts;
    QSignalSpy removes;
};

} // namespace

class TestLogTable : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    // Appends and trims become inserts and removes of the shown rows only; a filter or a
    // replaced list rebuilds.
    void modelFollowsChangeEvents()
    {
        QList<LogLine> source;
        for (qint64 id = 0; id < 20; ++id)
            source.append(LogLine { id, u"10:00:00"_s, levelOf(id), u"line "_s + QString::number(id) });
        LogTableModel model(source);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setFilter({ QString(), true });
        QCOMPARE(model.rowCount(), 4); // 3, 7, 13, 17
        ModelSignals spy(&model);

        // 2 of the 3 trimmed lines are no problem lines: only line 3's row goes.
        source.remove(0, 4);
        for (qint64 id = 20; id < 25; ++id)
            source.append(LogLine { id, u"10:00:01"_s, levelOf(id), u"line "_s + QString::number(id) });
        model.apply({ 5, 4, false });
        QCOMPARE(spy.resets.size(), 0);
        QCOMPARE(spy.removes.size(), 1);
        QCOMPARE(spy.removes.first().at(1).toInt(), 0);
        QCOMPARE(spy.removes.first().at(2).toInt(), 0);
        QCOMPARE(spy.inserts.size(), 1); // 23 only
        QCOMPARE(spy.inserts.first().at(1).toInt(), 3);
        QCOMPARE(spy.inserts.first().at(2).toInt(), 3);
        QList<qint64> ids;
        for (int row = 0; row < model.rowCount(); ++row)
            ids.append(*model.lineId(row));
        QCOMPARE(ids, (QList<qint64> { 7, 13, 17, 23 }));
        QCOMPARE(model.line(3)->message, u"line 23"_s);

        // Nothing shown among the appended lines: no signal at all.
        source.append(LogLine { 25, u"10:00:02"_s, u"INFO"_s, u"quiet"_s });
        model.apply({ 1, 0, false });
        QCOMPARE(spy.inserts.size(), 1);
        QCOMPARE(spy.removes.size(), 1);

        model.setFilter({ QString(), true }); // the same filter: nothing to do
        QCOMPARE(spy.resets.size(), 0);
        model.setFilter({ u"line 1"_s, false });
        QCOMPARE(spy.resets.size(), 1);
        QCOMPARE(model.rowCount(), 10); // 10 … 19

        source.clear();
        model.apply({ 0, 0, true });
        QCOMPARE(spy.resets.size(), 2);
        QCOMPARE(model.rowCount(), 0);
    }

    void cellsAndRoles()
    {
        const QList<LogLine> source { { 4, u"09:41:05"_s, u"warning"_s, u"first\nsecond"_s },
                                      { 5, u"09:41:06"_s, u"Err"_s, u"plain"_s } };
        LogTableModel model(source);
        QCOMPARE(model.columnCount(), 3);
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), u"时间"_s);
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), u"级别"_s);
        QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), u"内容"_s);
        QCOMPARE(model.data(model.index(0, 0)).toString(), u"09:41:05"_s);
        QCOMPARE(model.data(model.index(0, 1)).toString(), u"warning"_s);
        QCOMPARE(model.data(model.index(0, 2)).toString(), u"first  second"_s);
        // Every cell's tooltip is the whole message, its line break kept.
        for (int column = 0; column < 3; ++column)
            QCOMPARE(model.data(model.index(0, column), Qt::ToolTipRole).toString(), u"first\nsecond"_s);
        QCOMPARE(model.data(model.index(0, 2), LogTableModel::severityRole).toInt(), int(LogSeverity::warning));
        QCOMPARE(model.data(model.index(1, 2), LogTableModel::severityRole).toInt(), int(LogSeverity::normal));
        QCOMPARE(model.data(model.index(1, 0), LogTableModel::lineIdRole).toLongLong(), 5);
    }

    // A connection line through a node of a megabyte name: the cell and the tooltip show each name
    // cut in its middle as names are, with the rule and the outbound after it; the table paints it
    // at once.
    void connectionLineWithAMegabyteName()
    {
        const QString name = u"Far"_s + QString(1 << 20, u'x') + u"End"_s;
        const QString message = u"example.com:443 -> "_s + name + u" [DOMAIN-SUFFIX,example.com] via "_s + name;
        TableBench bench(3);
        bench.source.append(LogLine { bench.next++, u"10:00:01"_s, u"INFO"_s, message });
        bench.table->apply(LogsDelta { 1, 0, false });
        const LogTableModel *model = bench.table->logModel();
        const QModelIndex cell = model->index(model->rowCount() - 1, LogTableModel::messageColumn);
        const QString cut = BoundedElide::name(name);
        const QString shown = u"example.com:443 -> "_s + cut + u" [DOMAIN-SUFFIX,example.com] via "_s + cut;
        QCOMPARE(cell.data().toString(), shown);
        QCOMPARE(cell.data().toString(), shown); // kept for the next paint
        QCOMPARE(cell.data(Qt::ToolTipRole).toString(), shown);
        QCOMPARE(model->line(model->rowCount() - 1)->message, message);
        // Another line's long run is cut only past what a column shows.
        const QString key = QString(1000, u'k');
        bench.source.append(LogLine { bench.next++, u"10:00:02"_s, u"WARN"_s, u"unknown key "_s + key });
        bench.table->apply(LogsDelta { 1, 0, false });
        QCOMPARE(model->index(model->rowCount() - 1, LogTableModel::messageColumn).data().toString(),
                 u"unknown key "_s + BoundedElide::clip(key, Qt::ElideMiddle, LogTableModel::cellWordLimit));
        bench.table->viewport()->repaint();
    }

    // Not following: lines appended below, or dropped above, leave the top line where it was.
    void topLineStaysToThePixel_data()
    {
        QTest::addColumn<int>("appended");
        QTest::addColumn<int>("trimmed");
        QTest::newRow("appended") << 10 << 0;
        QTest::newRow("two oldest dropped") << 2 << 2;
        QTest::newRow("many dropped") << 40 << 25;
    }
    void topLineStaysToThePixel()
    {
        QFETCH(int, appended);
        QFETCH(int, trimmed);
        TableBench bench(100);
        bench.table->setFollow(false);
        bench.scroll()->setValue(30 * NativeLogTable::rowHeight + 11);
        QCOMPARE(bench.top(), (std::pair<qint64, int>(30, 11)));
        ModelSignals spy(bench.model());

        bench.change(appended, trimmed);
        QCOMPARE(bench.top(), (std::pair<qint64, int>(30, 11)));
        QCOMPARE(bench.scroll()->value(), (30 - trimmed) * NativeLogTable::rowHeight + 11);
        QCOMPARE(spy.resets.size(), 0);
    }

    // The anchor's own line dropped: the position is the table's, and nothing breaks.
    void anchorLineDropped()
    {
        TableBench bench(100);
        bench.table->setFollow(false);
        bench.scroll()->setValue(3 * NativeLogTable::rowHeight);
        bench.change(5, 5);
        QCOMPARE(bench.model()->rowCount(), 100);
        QVERIFY(bench.scroll()->value() <= bench.scroll()->maximum());
    }

    void selectionFollowsTheLines()
    {
        TableBench bench(20);
        bench.table->setFollow(false);
        bench.select({ 3, 5 });
        bench.change(2, 2);
        QCOMPARE(bench.selectedIds(), (QList<qint64> { 3, 5 }));
        QList<int> rows;
        for (const QModelIndex &index : bench.table->selectionModel()->selectedRows())
            rows.append(index.row());
        std::sort(rows.begin(), rows.end());
        QCOMPARE(rows, (QList<int> { 1, 3 }));

        // A selected line that leaves the log is no longer selected.
        bench.change(0, 2);
        QCOMPARE(bench.selectedIds(), (QList<qint64> { 5 }));

        // A new filter keeps the selected lines that it shows, and the top line.
        bench.select({ 0, 1, 2 }); // lines 4, 5, 6
        bench.table->setFilter({ u"line"_s, false });
        QCOMPARE(bench.selectedIds(), (QList<qint64> { 4, 5, 6 }));
        bench.table->setFilter({ QString(), true });
        QCOMPARE(bench.selectedIds(), QList<qint64> {}); // no problem line was selected
        bench.select({ 0 }); // line 7
        bench.table->setFilter({});
        QCOMPARE(bench.selectedIds(), (QList<qint64> { 7 }));

        // Cleared: nothing left to select.
        bench.clear();
        QVERIFY(!bench.table->selectionModel()->hasSelection());
        QCOMPARE(bench.model()->rowCount(), 0);
    }

    void following()
    {
        TableBench bench(100);
        bench.table->setFollow(true);
        QCOMPARE(bench.scroll()->value(), bench.scroll()->maximum());
        QVERIFY(bench.scroll()->maximum() > 0);
        bench.change(50, 30);
        QCOMPARE(bench.scroll()->value(), bench.scroll()->maximum());
        QCOMPARE(bench.model()->lineId(bench.table->rowAt(bench.table->viewport()->height() - 1)).value_or(-1), qint64(149));

        // Off with the lines unchanged: nothing moves and nothing reloads.
        bench.scroll()->setValue(200);
        ModelSignals spy(bench.model());
        bench.table->setFollow(false);
        QCOMPARE(bench.scroll()->value(), 200);
        // On again: straight to the newest line, without a reload.
        bench.table->setFollow(true);
        QCOMPARE(bench.scroll()->value(), bench.scroll()->maximum());
        QCOMPARE(spy.resets.size() + spy.inserts.size() + spy.removes.size(), 0);

        // A cleared log scrolls nowhere; the next line shows.
        bench.clear();
        QCOMPARE(bench.scroll()->value(), 0);
        bench.change(1, 0);
        QCOMPARE(bench.model()->rowCount(), 1);
    }

    // A right-click leaves the selection alone; the menu copies the clicked row unless it is
    // selected, then the whole selection.
    void contextMenuCopies_data()
    {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<int>("clicked");
        QTest::addColumn<QString>("copied");
        QTest::newRow("unselected row") << QList<int> { 1, 2 } << 4 << u"10:00:00 INFO line 4"_s;
        QTest::newRow("selected row") << QList<int> { 1, 3 } << 3
                                      << u"10:00:00 INFO line 1\n10:00:00 WARN line 3"_s;
        QTest::newRow("nothing selected") << QList<int> {} << 0 << u"10:00:00 INFO line 0"_s;
    }
    void contextMenuCopies()
    {
        QFETCH(QList<int>, selected);
        QFETCH(int, clicked);
        QFETCH(QString, copied);
        TableBench bench(10);
        bench.table->setFollow(false);
        bench.select(selected);
        const QList<qint64> before = bench.selectedIds();

        QWidget *viewport = bench.table->viewport();
        const QPoint at = bench.rowCentre(clicked);
        QTest::mousePress(viewport, Qt::RightButton, {}, at);
        QTest::mouseRelease(viewport, Qt::RightButton, {}, at);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &event);
        QCOMPARE(bench.selectedIds(), before);
        QCOMPARE(bench.table->clickedRow(), clicked);

        QMenu *menu = bench.table->menu();
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), u"复制完整日志"_s);
        // The text is the one of the moment the menu opened.
        bench.change(3, 3);
        menu->actions().first()->trigger();
        QCOMPARE(bench.clipboard.texts, QStringList { copied });
        menu->close();
    }

    void keyboardCopy()
    {
        TableBench bench(10);
        bench.source[2].message = u"first\nsecond"_s;
        bench.table->setFocus();
        bench.table->setCurrentIndex(bench.model()->index(1, 2));
        bench.table->clearSelection();
        QGuiApplication::clipboard()->setText(u"before"_s);
        QTest::keyClick(bench.table, Qt::Key_C, Qt::ControlModifier);
        // Nothing selected: no clipboard is touched (the item view's own Copy takes the current cell).
        QCOMPARE(bench.clipboard.texts, QStringList {});
        QCOMPARE(QGuiApplication::clipboard()->text(), u"before"_s);

        bench.select({ 4, 2 });
        QTest::keyClick(bench.table, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(bench.clipboard.texts, QStringList { u"10:00:00 INFO first\nsecond\n10:00:00 INFO line 4"_s });
    }

    void columnsAreKept()
    {
        auto defaults = Defaults::inMemory();
        RecordingClipboard clipboard;
        QList<LogLine> source { { 1, u"10:00:00"_s, u"INFO"_s, u"a"_s } };
        {
            NativeLogTable table(source, *defaults, clipboard);
            table.resize(600, 300);
            QCOMPARE(table.columnWidth(LogTableModel::timeColumn), NativeLogTable::timeWidth);
            QCOMPARE(table.columnWidth(LogTableModel::levelColumn), NativeLogTable::levelWidth);
            table.horizontalHeader()->resizeSection(LogTableModel::timeColumn, 120);
            table.horizontalHeader()->moveSection(1, 0); // level first
            QVERIFY(table.columnSaveWaiting());
        } // the table goes: what waits is written
        QVERIFY(SettingsKeys::logColumns.read(*defaults).has_value());
        {
            NativeLogTable table(source, *defaults, clipboard);
            QCOMPARE(table.columnWidth(LogTableModel::timeColumn), 120);
            QCOMPARE(table.horizontalHeader()->visualIndex(LogTableModel::levelColumn), 0);
            QVERIFY(table.horizontalHeader()->stretchLastSection());
        }
        // Data that is no header state: the widths of a new table.
        SettingsKeys::logColumns.write(*defaults, QByteArray("not a header"));
        NativeLogTable table(source, *defaults, clipboard);
        QCOMPARE(table.columnWidth(LogTableModel::timeColumn), NativeLogTable::timeWidth);
        QCOMPARE(table.horizontalHeader()->visualIndex(LogTableModel::levelColumn), 1);
    }

    // The save runs on its own once the user stops dragging, long before the page is left: a table
    // made again after that shows the widened column where it was put.
    void columnsAreKeptAfterTheSaveDelay()
    {
        auto defaults = Defaults::inMemory();
        RecordingClipboard clipboard;
        QList<LogLine> source { { 1, u"10:00:00"_s, u"INFO"_s, u"a"_s } };
        {
            NativeLogTable table(source, *defaults, clipboard);
            table.setColumnSaveDelay(0);
            table.resize(600, 300);
            table.horizontalHeader()->resizeSection(LogTableModel::timeColumn, 130);
            QVERIFY(table.columnSaveWaiting());
            QTRY_VERIFY(!table.columnSaveWaiting());
            QVERIFY(SettingsKeys::logColumns.read(*defaults).has_value());
        }
        NativeLogTable table(source, *defaults, clipboard);
        QCOMPARE(table.columnWidth(LogTableModel::timeColumn), 130);
    }

    // In a wide face (Debian's) the time shows whole at the column's starting width.
    void timeFitsInAWideFace()
    {
        DS::pinFontFamilies(u"DejaVu Sans"_s, u"DejaVu Sans Mono"_s);
        const auto unpin = qScopeGuard([] { DS::pinFontFamilies({}, {}); });
        TableBench bench(3);
        const qreal time = QFontMetricsF(DS::font(DS::FontToken::code)).horizontalAdvance(u"04:19:22"_s);
        const int padding = 2 * LogCellDelegate::cellInset + LogCellDelegate::textLeading + LogCellDelegate::textTrailing;
        QVERIFY(bench.table->columnWidth(LogTableModel::timeColumn) >= time + padding);
    }

    // A time width saved under another language and face (70 pixels, narrower than a time in
    // Debian's code face) is restored no narrower than the column's fitted minimum: every time
    // shows whole, not cut to "21:17…". A wider saved width stays as it was.
    void restoredTimeWidthShowsTheWholeTime()
    {
        auto defaults = Defaults::inMemory();
        RecordingClipboard clipboard;
        QList<LogLine> source { { 1, u"21:17:48"_s, u"INFO"_s, u"a"_s } };
        {
            // The state an earlier run saved: time, level and message headers, the time 70 wide.
            QStandardItemModel columns(1, 3);
            QTableView earlier;
            earlier.setModel(&columns);
            earlier.setColumnWidth(LogTableModel::timeColumn, 70);
            QCOMPARE(earlier.columnWidth(LogTableModel::timeColumn), 70);
            SettingsKeys::logColumns.write(*defaults, earlier.horizontalHeader()->saveState());
        }
        DS::pinFontFamilies(u"DejaVu Sans"_s, u"DejaVu Sans Mono"_s);
        const auto unpin = qScopeGuard([] { DS::pinFontFamilies({}, {}); });
        const QFont face = DS::font(DS::FontToken::code);
        const int padding = 2 * LogCellDelegate::cellInset + LogCellDelegate::textLeading + LogCellDelegate::textTrailing;
        const qreal time = QFontMetricsF(face).horizontalAdvance(u"21:17:48"_s);
        QVERIFY2(time + padding > 70, "the face must be wider than the saved width for this test");
        {
            NativeLogTable table(source, *defaults, clipboard);
            table.resize(600, 300);
            const int width = table.columnWidth(LogTableModel::timeColumn);
            QVERIFY2(width >= time + padding, qPrintable(QString::number(width)));
            const int textWidth = width - padding;
            QCOMPARE(QFontMetrics(face).elidedText(u"21:17:48"_s, Qt::ElideRight, textWidth), u"21:17:48"_s);
            table.horizontalHeader()->resizeSection(LogTableModel::timeColumn, 150);
            table.saveColumns();
        }
        NativeLogTable table(source, *defaults, clipboard);
        QCOMPARE(table.columnWidth(LogTableModel::timeColumn), 150);
    }

    // Warning and error rows carry a bar at their left edge; other rows do not.
    void problemRowsAreMarked()
    {
        TableBench bench(10);
        bench.table->setFollow(false);
        const QImage image = UiTestSupport::render(bench.table->viewport());
        const auto pixel = [&](int row, int x) { return QColor(image.pixel(x, bench.rowCentre(row).y())); };
        const QColor plain = pixel(0, 1);
        const QColor warn = DS::color(DS::ColorToken::warn, DS::Scheme::light);
        const QColor fail = DS::color(DS::ColorToken::fail, DS::Scheme::light);
        const auto barOver = [&](const QColor &tone) {
            return UiTestSupport::blend(tone, LogCellDelegate::barAlpha,
                UiTestSupport::blend(tone, LogCellDelegate::rowTintAlpha, plain));
        };
        QVERIFY2(UiTestSupport::near(pixel(3, 1), barOver(warn), 4), qPrintable(UiTestSupport::describe(pixel(3, 1))));
        QVERIFY2(UiTestSupport::near(pixel(7, 1), barOver(fail), 4), qPrintable(UiTestSupport::describe(pixel(7, 1))));
        QVERIFY(UiTestSupport::near(pixel(4, 1), plain, 1));
        // Past the bar, the row is only washed.
        QVERIFY2(UiTestSupport::near(pixel(3, 6), UiTestSupport::blend(warn, LogCellDelegate::rowTintAlpha, plain), 3),
            qPrintable(UiTestSupport::describe(pixel(3, 6))));
    }
};

PALVEX_TEST_MAIN(TestLogTable)
#include "tst_logtable.moc"
