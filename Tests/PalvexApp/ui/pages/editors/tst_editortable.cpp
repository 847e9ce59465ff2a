// The editor table: rows that follow the draft with the smallest changes, the check boxes and
// clicks it reports to its host (never changing the selection itself), the row menu, the empty
// state, and the column shares its dividers store.
#include "ui/pages/editors/EditorRows.h"
#include "ui/pages/editors/EditorTable.h"
#include "ui/pages/editors/EditorTableModel.h"
#include "ui/pages/editors/EditorTableView.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/kit/ResizableColumns.h"

#include "Platform/Defaults.h"

#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

const QString draft = u"[Rule]\nDOMAIN-SUFFIX,a.com,DIRECT\nDOMAIN,b.com,REJECT\nIP-CIDR,10.0.0.0/8,DIRECT,no-resolve\n"
                      "FINAL,DIRECT\n"_s;

struct Edit {
    QSet<int> selection;
    std::optional<int> anchor;
    bool operator==(const Edit &) const = default;
};

// A table of the draft's rules, shown, recording what it reports.
struct TableFixture {
    Defaults &defaults;
    EditorTable table;
    QList<Edit> edits;
    QList<std::pair<int, Qt::KeyboardModifiers>> clicks;
    QList<std::optional<int>> editRequests;

    TableFixture(Defaults &d, EditorTable::Kind kind = EditorTable::Kind::rules, int width = 800)
        : defaults(d), table(d, kind)
    {
        table.resize(width, 300);
        table.show();
        QObject::connect(&table, &EditorTable::selectionEdited, [this](const QSet<int> &s, std::optional<int> a) {
            edits.append({s, a});
        });
        QObject::connect(&table, &EditorTable::rowClicked,
                         [this](int id, Qt::KeyboardModifiers m) { clicks.append({id, m}); });
        QObject::connect(&table, &EditorTable::editRequested,
                         [this](std::optional<int> id) { editRequests.append(id); });
    }
    ~TableFixture()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *menu = qobject_cast<QMenu *>(w))
                menu->close();
    }
    QWidget *viewport() const { return table.view()->viewport(); }
    QPoint cellCentre(int row, int column) const
    {
        return table.view()->visualRect(table.model()->index(row, column)).center();
    }
    QPoint boxCentre(int row) const { return table.view()->checkBoxRect(row).center(); }
    QList<double> storedShares(const QString &key) const
    {
        QList<double> shares;
        const QJsonObject stored = QJsonDocument::fromJson(defaults.data(ColumnSizing::sharesKey).value_or(QByteArray())).object();
        for (const QJsonValue &share : stored.value(key).toArray())
            shares << share.toDouble();
        return shares;
    }
};

bool near(const QList<double> &a, const QList<double> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (std::abs(a[i] - b[i]) > 1e-9)
            return false;
    return true;
}

} // namespace

class TestEditorTable : public QObject {
    Q_OBJECT

    TestSupport::TempHome home;
    int stores = 0;
    std::unique_ptr<Defaults> freshDefaults()
    {
        return std::make_unique<Defaults>(home.path() + u"/defaults-%1"_s.arg(++stores), u"tests"_s);
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    // Rows follow the draft by the smallest change: a line inserted above moves ids only, a
    // replaced rule changes one row, an added rule inserts one.
    void rowsFollowTheDraft()
    {
        EditorTableModel model(EditorTable::titles(EditorTable::Kind::rules));
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        StructuredConfig document(draft);
        model.setRows(EditorRows::rules(document));
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE(model.index(2, 3).data().toString(), u"no-resolve"_s);
        QCOMPARE(model.index(2, 0).data(Qt::ToolTipRole).toString(), u"IP-CIDR"_s);
        QCOMPARE(model.rowOf(3), 2);
        QCOMPARE(model.rowOf(5), -1);

        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        document.insert(u"# a comment"_s, u"Rule", 1);
        model.setRows(EditorRows::rules(document));
        QCOMPARE(inserted.size() + removed.size(), 0);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toModelIndex().row(), 0);
        QCOMPARE(changed[0][1].toModelIndex().row(), 3);
        QCOMPARE(changed[0][2].value<QList<int>>(), QList<int>{EditorTableModel::idRole});
        QCOMPARE(model.rows().first().id, 2);

        changed.clear();
        ConfigRule rule = document.rules().at(1).value;
        rule.policy = u"DIRECT"_s;
        document.setRule(rule, document.rules().at(1).id);
        model.setRows(EditorRows::rules(document));
        QCOMPARE(inserted.size() + removed.size(), 0);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toModelIndex().row(), 1);
        QCOMPARE(changed[0][1].toModelIndex().row(), 1);
        QCOMPARE(model.index(1, 2).data().toString(), u"DIRECT"_s);

        changed.clear();
        document.setRule({u"DOMAIN"_s, u"new.com"_s, u"REJECT"_s, {}});
        model.setRows(EditorRows::rules(document));
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted[0][1].toInt(), 3); // before FINAL
        QCOMPARE(model.index(4, 0).data().toString(), u"FINAL"_s);
        QCOMPARE(model.rows(), EditorRows::rules(document));

        model.setRows({});
        QCOMPARE(removed.size(), 1);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(reset.size(), 0);
    }

    // The header's box is ticked only while every row is selected; ticking selects all rows and
    // keeps the anchor, unticking empties the selection. The box waits for the host.
    void headerBoxSelectsAll()
    {
        auto defaults = freshDefaults();
        TableFixture f(*defaults);
        QCheckBox *box = f.table.selectAllBox();
        QVERIFY(!box->isChecked()); // no rows
        f.table.setRows(EditorRows::rules(StructuredConfig(draft)));
        QVERIFY(!box->isChecked());
        QCOMPARE(box->toolTip(), u"全选 / 取消全选"_s);

        f.table.setSelection({2}, 2);
        box->click();
        QCOMPARE(f.edits, (QList<Edit>{{{1, 2, 3, 4}, 2}}));
        QVERIFY(!box->isChecked()); // until the host answers
        f.table.setSelection({1, 2, 3, 4}, 2);
        QVERIFY(box->isChecked());
        box->click();
        QCOMPARE(f.edits.last(), (Edit{{}, 2}));
        QVERIFY(box->isChecked());

        // As many ids as rows: all selected, even when the rows changed meanwhile.
        f.table.setRows(EditorRows::rules(StructuredConfig(u"[Rule]\nFINAL,DIRECT\n"_s)));
        QVERIFY(!box->isChecked());
        f.table.setSelection({1}, std::nullopt);
        QVERIFY(box->isChecked());
    }

    // A row's box toggles it and makes it the anchor; a click reports the modifiers (Ctrl opens
    // no menu), a double click selects the row alone and opens its editor, a right press opens
    // "编辑" without touching the selection.
    void pressesOnRows()
    {
        auto defaults = freshDefaults();
        TableFixture f(*defaults);
        f.table.setRows(EditorRows::rules(StructuredConfig(draft)));
        f.table.setSelection({1, 2}, 1);
        QVERIFY(QTest::qWaitForWindowExposed(&f.table));

        QTest::mouseClick(f.viewport(), Qt::LeftButton, {}, f.boxCentre(1));
        QCOMPARE(f.edits.last(), (Edit{{1}, 2}));
        QTest::mouseClick(f.viewport(), Qt::LeftButton, {}, f.boxCentre(3));
        QCOMPARE(f.edits.last(), (Edit{{1, 2, 4}, 4}));
        QVERIFY(f.clicks.isEmpty());

        QTest::mouseClick(f.viewport(), Qt::LeftButton, Qt::ControlModifier, f.cellCentre(2, 1));
        QTest::mouseClick(f.viewport(), Qt::LeftButton, Qt::ShiftModifier, f.cellCentre(0, 3));
        QCOMPARE(f.clicks, (QList<std::pair<int, Qt::KeyboardModifiers>>{{3, Qt::ControlModifier},
                                                                          {1, Qt::ShiftModifier}}));
        QCOMPARE(f.edits.size(), 2);
        QVERIFY(!QApplication::activePopupWidget());

        QTest::mouseDClick(f.viewport(), Qt::LeftButton, {}, f.cellCentre(2, 2));
        QCOMPARE(f.edits.last(), (Edit{{3}, 3}));
        QCOMPARE(f.editRequests, (QList<std::optional<int>>{3}));

        const qsizetype editsBefore = f.edits.size();
        QTest::mousePress(f.viewport(), Qt::RightButton, {}, f.cellCentre(3, 1));
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), u"编辑"_s);
        menu->actions().first()->trigger();
        QCOMPARE(f.editRequests.last(), std::optional<int>(4));
        QCOMPARE(f.edits.size(), editsBefore);
        QCOMPARE(f.table.selection(), (QSet<int>{1, 2})); // the host never answered
    }

    // Without rows the empty state lies over the table; its "添加" asks for a new entry.
    void emptyState()
    {
        auto defaults = freshDefaults();
        TableFixture f(*defaults, EditorTable::Kind::groups);
        QVERIFY(f.table.emptyState()->isVisible());
        auto *add = f.table.emptyState()->findChild<CapsuleButton *>();
        QVERIFY(add);
        QCOMPARE(add->text(), u"添加"_s);
        add->click();
        QCOMPARE(f.editRequests, (QList<std::optional<int>>{std::nullopt}));
        f.table.setRows(EditorRows::groups(StructuredConfig(u"[Proxy Group]\nA = select, DIRECT\n"_s)));
        QVERIFY(!f.table.emptyState()->isVisible());
        f.table.setRows({});
        QVERIFY(f.table.emptyState()->isVisible());
    }

    // Columns share W = width − 16 − 32 − (n − 1) × 12; the view's columns add the check box
    // column and the gaps, so that cells lie under their titles.
    void columnsLieUnderTheirTitles()
    {
        QCOMPARE(EditorTable::columnArea(1000, 4), 916);
        QCOMPARE(EditorTable::columnArea(1000, 3), 928);
        QCOMPARE(EditorTable::columnArea(60, 3), 0);
        auto defaults = freshDefaults();
        TableFixture f(*defaults, EditorTable::Kind::rules, 1000);
        f.table.setRows(EditorRows::rules(StructuredConfig(draft)));
        QCOMPARE(f.table.header()->columnArea(), 916);
        const QList<int> widths = f.table.header()->columnWidths();
        QCOMPARE(widths, ColumnSizing::widths(ColumnSizing::fallback(ColumnSizing::ruleTable), 916));
        QCOMPARE(f.table.view()->columnWidth(0), 40 + widths[0]);
        QCOMPARE(f.table.view()->columnWidth(1), 12 + widths[1]);
        // Handles fill the gaps after the titles.
        QCOMPARE(f.table.header()->handles()[0]->geometry().left(), 40 + widths[0]);
        QCOMPARE(f.table.header()->handles()[1]->geometry().left(), 40 + widths[0] + 12 + widths[1]);
    }

    // A drag stores the table's shares (other tables' kept); two columns no wider than 120
    // together become equal, no column goes below 60; a double click restores the defaults; with
    // no column area nothing moves.
    void dividersStoreShares()
    {
        auto defaults = freshDefaults();
        const QByteArray browser = ColumnSizing::saving({0.1, 0.2, 0.4, 0.3}, ColumnSizing::rulesBrowser, {});
        defaults->setData(ColumnSizing::sharesKey, browser);
        const QList<double> fallback = ColumnSizing::fallback(ColumnSizing::ruleTable);
        {
            TableFixture f(*defaults, EditorTable::Kind::rules, 1000); // W = 916
            ColumnResizeHandle *first = f.table.header()->handles()[0];
            QCOMPARE(f.table.header()->columnArea(), 916);
            first->dragTo(9.16);
            first->endDrag();
            QVERIFY(near(f.storedShares(u"Rule"_s), {0.31, 0.31, 0.2, 0.18}));
            first->dragTo(-1000);
            first->endDrag();
            const QList<double> floor = f.storedShares(u"Rule"_s);
            QVERIFY(std::abs(floor[0] - 60.0 / 916) < 1e-9);
            QVERIFY(std::abs(floor[0] + floor[1] - 0.62) < 1e-9);
            QCOMPARE(f.table.view()->columnWidth(0), 40 + 60);
            Q_EMIT first->reset();
            QVERIFY(near(f.storedShares(u"Rule"_s), fallback));
            QCOMPARE(f.storedShares(ColumnSizing::rulesBrowser), (QList<double>{0.1, 0.2, 0.4, 0.3}));
        }
        {
            TableFixture f(*defaults, EditorTable::Kind::rules, 390); // W = 306: the last pair is 116 wide
            ColumnResizeHandle *last = f.table.header()->handles()[2];
            last->dragTo(30);
            last->endDrag();
            QVERIFY(near(f.storedShares(u"Rule"_s), {0.3, 0.32, 0.19, 0.19}));
        }
        {
            Q_EMIT TableFixture(*defaults).table.header()->handles()[0]->reset();
            TableFixture f(*defaults, EditorTable::Kind::rules, 60); // W = 0
            f.table.header()->handles()[1]->dragTo(50);
            f.table.header()->handles()[1]->endDrag();
            QVERIFY(near(f.storedShares(u"Rule"_s), fallback));
        }
    }

    // Long cells wrap to at most three lines and make their row taller; the first column stays
    // one line.
    void rowsGrowWithTheirLines()
    {
        auto defaults = freshDefaults();
        TableFixture f(*defaults, EditorTable::Kind::groups, 700);
        f.table.setRows({{1, {u"A"_s, u"select"_s, u"x"_s}},
                         {2, {u"B"_s, u"select"_s, u"一\n二"_s}},
                         {3, {u"C"_s, u"select"_s, u"1\n2\n3\n4\n5"_s}},
                         {4, {QString(200, u'N'), u"select"_s, u"y"_s}}});
        EditorTableView *view = f.table.view();
        const int one = view->oneLineHeight();
        QCOMPARE(view->rowHeight(0), one);
        QVERIFY(view->rowHeight(1) > one);
        QVERIFY(view->rowHeight(2) > view->rowHeight(1));
        QCOMPARE(view->rowHeight(3), one);
        f.table.setRows({{1, {u"A"_s, u"select"_s, u"x"_s}},
                         {2, {u"B"_s, u"select"_s, u"二"_s}},
                         {3, {u"C"_s, u"select"_s, u"1\n2\n3\n4\n5"_s}},
                         {4, {QString(200, u'N'), u"select"_s, u"y"_s}}});
        QCOMPARE(view->rowHeight(1), one);
        QCOMPARE(EditorCellDelegate::lineCount(u"1\n2\n3\n4"_s, EditorCellDelegate::cellFont(), 100), 3);
        QCOMPARE(EditorCellDelegate::lineCount(QString(400, u'w'), EditorCellDelegate::cellFont(), 100), 3);
        QCOMPARE(EditorCellDelegate::lineCount(QString(), EditorCellDelegate::cellFont(), 100), 1);
    }

    // A user's value may be a megabyte long: its row is as tall as any three-line row, a name of
    // that length stays one line, and the tooltip and accessible text hold both ends of a bounded
    // part of it.
    void megabyteCellsShowABoundedPart()
    {
        QString blob;
        blob.reserve(1 << 20);
        const QString alphabet = u"abcdefghijklmnopqrstuvwxyz0123456789-"_s;
        for (int i = 0; i < (1 << 20); ++i)
            blob += alphabet.at((i * 7 + i / 37) % alphabet.size());
        auto defaults = freshDefaults();
        TableFixture f(*defaults, EditorTable::Kind::rules, 700);
        f.table.setRows({{1, {u"DOMAIN-SUFFIX"_s, blob, u"Proxy"_s}},
                         {2, {blob, u"x.com"_s, u"DIRECT"_s}},
                         {3, {u"DOMAIN"_s, u"1\n2\n3"_s, u"Proxy"_s}}});
        EditorTableView *view = f.table.view();
        QCOMPARE(view->rowHeight(0), view->rowHeight(2));
        QCOMPARE(view->rowHeight(1), view->oneLineHeight());
        QCOMPARE(EditorCellDelegate::lineCount(blob, EditorCellDelegate::cellFont(), 300), 3);
        QCOMPARE(EditorCellDelegate::lineCount(blob + u"\nmore"_s, EditorCellDelegate::cellFont(), 300), 3);

        const QString tip = f.table.model()->index(0, 1).data(Qt::ToolTipRole).toString();
        QVERIFY(tip.size() <= EditorTableModel::tooltipLimit + 1);
        QVERIFY(tip.startsWith(blob.left(100)));
        QVERIFY(tip.endsWith(blob.right(100)));
        const QString name = f.table.model()->index(1, 0).data(Qt::AccessibleTextRole).toString();
        QVERIFY(name.size() <= EditorTableModel::accessibleLimit + 4);
        QVERIFY(name.startsWith(u"选择 "_s + blob.left(100)));
        QCOMPARE(f.table.model()->index(2, 1).data(Qt::ToolTipRole).toString(), u"1\n2\n3"_s);
        QVERIFY(!view->viewport()->grab().isNull());

        // Shown, the tip keeps to half the screen's width, in lines that hold all it holds.
        const QRect cell = view->visualRect(f.table.model()->index(0, 1));
        QHelpEvent help(QEvent::ToolTip, cell.center(), view->viewport()->mapToGlobal(cell.center()));
        QCoreApplication::sendEvent(view->viewport(), &help);
        QTRY_VERIFY(QToolTip::isVisible());
        const QStringList lines = QToolTip::text().split(u'\n');
        QVERIFY(lines.size() > 1);
        QCOMPARE(lines.join(QString()), tip);
        const QFontMetrics metrics(QToolTip::font());
        const int half = view->screen()->availableGeometry().width() / 2;
        for (const QString &line : lines)
            QVERIFY2(metrics.horizontalAdvance(line) <= half, qPrintable(QString::number(metrics.horizontalAdvance(line))));
        QToolTip::hideText();
    }
};

PALVEX_TEST_MAIN(TestEditorTable)
#include "tst_editortable.moc"
