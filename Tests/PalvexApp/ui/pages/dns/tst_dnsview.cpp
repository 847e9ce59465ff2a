// The DNS cache page on the showcase Core with scripted reads and flushes and a 10-ms pause: the
// placeholders, the loop's order of calls and what it drops, the search and its order, the diff
// of the rows across reads, and the copy menus.
#include "ui/pages/dns/DNSView.h"
#include "ui/pages/dns/DnsCacheModel.h"
#include "ui/pages/dns/DnsCellDelegate.h"
#include "ui/pages/dns/DnsRules.h"

#include "engine/ConfigOperations.h"
#include "engine/CoreStateInjector.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/DataTable.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/context/UiContext.h"

#include "ScriptedCoreActions.h"
#include "Showcase.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QFontMetricsF>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Builds an entry from its name, record type, TTL in seconds and answers, in that order.
DNSCacheEntry entry(const QString &name, const QString &type, qint64 ttl, const QStringList &answers)
{
    return DNSCacheEntry { name, type, ttl, answers };
}

// Keeps every text that is copied, in order, so the tests can check both the whole sequence and
// the last copy.
struct RecordingClipboard : Clipboard {
    QStringList texts;
    void setText(const QString &text) override { texts << text; }
};

// Gathers the text of every QLabel found anywhere under the widget. The findChildren search is
// recursive, so the titles and explanations of an empty state are included however deeply they are
// nested.
QStringList titles(QWidget *widget)
{
    QStringList texts;
    for (QLabel *label : widget->findChildren<QLabel *>())
        texts << label->text();
    return texts;
}

} // namespace

class TestDNSView : public QObject {
    Q_OBJECT

    TestSupport::TempHome home;
    std::unique_ptr<Showcase::ShowcaseCore> showcase;
    // The scripted actions are recreated in each init, so the entries, the flush count and any
    // pending calls start fresh for every test.
    std::unique_ptr<ScriptedCoreActions> actions;
    RecordingClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<QWidget> window;

    Core &core() { return *showcase->core; }

    DNSView *makePage()
    {
        // Each page sits in its own 908 by 700 light-scheme window, which replaces and destroys
        // the previous one.
        window.reset(UiTestSupport::makePage(DS::Scheme::light, { 908, 700 }));
        // The 10 ms in the options is the pause the loop waits between reads, which keeps the
        // tests short.
        auto *view = new DNSView(*context, { false, 10ms }, window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        // Showing the view starts the first read at once, and the actions hold it until a test
        // releases it.
        window->show();
        return view;
    }

    // Counts how many calls of this name the actions are currently holding unanswered.
    int waitingCount(const QString &call) const { return int(actions->waiting().count(call)); }

    // Answers reads with `dns` until the view has shown `count` of them again.
    void answerRead()
    {
        // This waits until exactly one cache read is pending, then answers it with the current
        // scripted entries. Calling it twice in a row therefore covers two rounds of the loop,
        // each starting after the pause.
        QTRY_COMPARE(waitingCount(u"dnsCache"_s), 1);
        QVERIFY(actions->release());
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        showcase = std::make_unique<Showcase::ShowcaseCore>();
        actions = std::make_unique<ScriptedCoreActions>();
        clipboard.texts.clear();
        context = std::make_unique<UiContext>(UiContext { core(), *actions, clipboard });
        // The entries are deliberately out of order. One name appears as both A and AAAA, and
        // another starts with a capital letter, so the sort is exercised.
        actions->dns.entries = { entry(u"example.com"_s, u"AAAA"_s, 120, { u"2001:db8::1"_s }),
            entry(u"Example.org"_s, u"A"_s, 30, { u"198.51.100.7"_s }),
            entry(u"example.com"_s, u"A"_s, 60, { u"93.184.216.34"_s, u"93.184.216.35"_s }) };
    }

    void cleanup()
    {
        window.reset();
        context.reset();
        actions.reset();
        showcase.reset();
    }

    void progressOnlyOnTheFirstReadAndNeverTwoReadsAtOnce()
    {
        DNSView *view = makePage();
        QCOMPARE(actions->waiting(), QStringList { u"dnsCache"_s });
        QVERIFY(view->showsProgress());
        // While the first read is pending, the progress indicator shows and the refresh button is
        // disabled.
        QVERIFY(!view->refreshButton()->isEnabled());
        QVERIFY(actions->release());
        QTRY_COMPARE(view->model()->rowCount(), 3);
        QVERIFY(!view->showsProgress());
        QVERIFY(view->refreshButton()->isEnabled());
        QCOMPARE(view->footerText(), u"显示 3 / 3 条缓存"_s);
        QCOMPARE(view->refreshText(), u"每秒自动刷新"_s);
        // Name, then type, by scalar values: upper case first, "A" before "AAAA".
        QStringList ids;
        for (const DNSCacheEntry &row : view->model()->rows())
            ids << row.id();
        // The ids have the form "type:name". "Example.org" sorts first because 'E' (U+0045) comes
        // before 'e' (U+0065), and for example.com "A" comes before "AAAA".
        QCOMPARE(ids, (QStringList { u"A:Example.org"_s, u"A:example.com"_s, u"AAAA:example.com"_s }));

        // The next read starts after the pause; later reads never show the progress again.
        answerRead();
        answerRead();
        QVERIFY(!view->showsProgress());
        // After these two answers, the next round's read is already waiting.
        QTRY_COMPARE(waitingCount(u"dnsCache"_s), 1);
        QCOMPARE(view->model()->rowCount(), 3); // every read answers the same cache
        // A refresh during the pause or a read restarts the loop with one read in flight.
        view->refresh();
        view->refresh();
        // 30 ms spans three 10 ms pauses. A loop that started new reads without waiting for the
        // pending answer would show more than one read waiting here.
        QTest::qWait(30);
        QCOMPARE(waitingCount(u"dnsCache"_s), 1);
        QVERIFY(!view->showsProgress());
    }

    void aFailedReadKeepsTheRowsUnderTheErrorLine()
    {
        DNSView *view = makePage();
        QVERIFY(actions->release());
        QTRY_COMPARE(view->model()->rowCount(), 3);
        QTRY_COMPARE(waitingCount(u"dnsCache"_s), 1);
        // Releasing with a text makes the read fail with that text as its error.
        QVERIFY(actions->release(u"HTTP 502"_s));
        QTRY_VERIFY(view->loadError().has_value());
        // The error line puts a fixed prefix before the core's own message.
        QCOMPARE(*view->loadError(), u"读取 DNS 缓存失败：HTTP 502"_s);
        // The rows from the last good read stay visible under the error line, and no empty state
        // replaces them.
        QCOMPARE(view->model()->rowCount(), 3);
        QVERIFY(view->errorLine());
        QVERIFY(!view->emptyState());
        // The loop keeps reading; a success clears the error.
        answerRead();
        QTRY_VERIFY(!view->loadError());
        QTRY_VERIFY(!view->errorLine());
    }

    void aFailedFirstReadShowsTheErrorStateWithRetry()
    {
        DNSView *view = makePage();
        // When the very first read fails there are no rows to keep, so the page shows the error
        // empty state instead of an error line.
        QVERIFY(actions->release(u"HTTP 502"_s));
        QTRY_VERIFY(view->emptyState());
        QVERIFY(titles(view->emptyState()).contains(u"无法读取 DNS 缓存"_s));
        QVERIFY(!view->errorLine());
        QVERIFY(!view->showsProgress());
    }

    void flushFeedbackAndAFailedFlush()
    {
        DNSView *view = makePage();
        QVERIFY(actions->release());
        QTRY_COMPARE(view->model()->rowCount(), 3);

        // This is the count the scripted flush reports, and the footer shows it below.
        actions->flushed = 3;
        view->flush();
        QTRY_COMPARE(actions->waiting(), QStringList { u"flushDNS"_s });
        QVERIFY(!view->flushButton()->isEnabled());
        // The cache is emptied before the flush is answered, so the read that follows the flush
        // returns no rows.
        actions->dns.entries.clear();
        QVERIFY(actions->release());
        // A successful flush starts a read at once, and the footer already shows the flushed count
        // before that read answers.
        QTRY_COMPARE(actions->waiting(), QStringList { u"dnsCache"_s });
        QCOMPARE(view->footerText(), u"已清空 3 条缓存"_s);
        QVERIFY(!view->flushFailed());
        QVERIFY(actions->release());
        QTRY_COMPARE(view->model()->rowCount(), 0);
        QVERIFY(view->emptyState());
        QVERIFY(titles(view->emptyState()).contains(u"暂无 DNS 缓存"_s));
        // The flushed count stays in the footer even after the empty read has cleared the table.
        QCOMPARE(view->footerText(), u"已清空 3 条缓存"_s);

        view->flush();
        QTRY_COMPARE(actions->waiting(), QStringList { u"flushDNS"_s });
        QVERIFY(actions->release(u"HTTP 500"_s));
        // A failed flush shows its error in the footer and marks the flush as failed.
        QTRY_COMPARE(view->footerText(), u"清空缓存失败：HTTP 500"_s);
        QVERIFY(view->flushFailed());
        // The reads go on.
        answerRead();
        answerRead();
    }

    void aFlushAskedJustBeforeAStopIsDropped()
    {
        DNSView *view = makePage();
        QVERIFY(actions->release());
        QTRY_COMPARE(view->model()->rowCount(), 3);
        // The calls are cleared so the check below only sees calls made after this flush request.
        actions->calls.clear();

        view->flush();
        // The stop arrives before the event loop runs again, so the requested flush is never sent.
        // The stop also clears the rows and the kept entries.
        CoreStateInjector(core()).setState(Core::State::stopped());
        QTest::qWait(30);
        QVERIFY(!actions->calls.contains(u"flushDNS"_s));
        QCOMPARE(view->model()->rowCount(), 0);
        QVERIFY(view->entries().isEmpty());
        QCOMPARE(view->refreshText(), u"内核停止时暂停刷新"_s);
        QVERIFY(titles(view->emptyState()).contains(u"Palvex 未运行"_s));
        // Nothing is pending while the core is stopped, so the loop is paused.
        QVERIFY(actions->waiting().isEmpty());

        // Running again: a read, no flush; the progress shows again for that first read.
        CoreStateInjector(core()).setState(Core::State::running());
        QTRY_COMPARE(actions->waiting(), QStringList { u"dnsCache"_s });
        QVERIFY(view->showsProgress());
        QVERIFY(!actions->calls.contains(u"flushDNS"_s));
    }

    void aResultAfterAPortChangeIsDropped()
    {
        DNSView *view = makePage();
        QVERIFY(actions->release());
        QTRY_COMPARE(view->model()->rowCount(), 3);
        QTRY_COMPARE(waitingCount(u"dnsCache"_s), 1);

        // The read in flight belongs to the old port: it is withdrawn, and a new one starts.
        ConfigSummary summary = core().config().summary();
        // Moving the control API to port 6171 withdraws the pending read, and a new read is made
        // on the new port. That read is answered with the single new entry.
        summary.apiPort = 6171;
        CoreStateInjector(core()).setSummary(summary);
        actions->dns.entries = { entry(u"new.example"_s, u"A"_s, 5, { u"192.0.2.1"_s }) };
        QTRY_COMPARE(waitingCount(u"dnsCache"_s), 1);
        // The old rows stay on screen until the new port's read answers.
        QCOMPARE(view->model()->rowCount(), 3);
        QVERIFY(actions->release());
        QTRY_COMPARE(view->model()->rowCount(), 1);
    }

    void startingAndAMissingControlAPI()
    {
        CoreStateInjector(core()).setState(Core::State::starting());
        DNSView *view = makePage();
        QVERIFY(titles(view->emptyState()).contains(u"Palvex 启动中"_s));
        // While the core is starting, no read is made and both buttons are disabled.
        QVERIFY(!view->refreshButton()->isEnabled());
        QVERIFY(!view->flushButton()->isEnabled());
        QVERIFY(actions->waiting().isEmpty());

        ConfigSummary summary = core().config().summary();
        // Without an API port there is nothing to read from. The page sets its error itself and
        // pends no call.
        summary.apiPort.reset();
        CoreStateInjector(core()).setSummary(summary);
        CoreStateInjector(core()).setState(Core::State::running());
        QTRY_COMPARE(view->loadError(), std::optional<QString>(u"未配置控制 API"_s));
        QVERIFY(titles(view->emptyState()).contains(u"无法读取 DNS 缓存"_s));
        QVERIFY(actions->waiting().isEmpty());
    }

    void turnOnSystemProxyAsksForTheTakeover()
    {
        CoreStateInjector(core()).setState(Core::State::stopped());
        DNSView *view = makePage();
        QVERIFY(titles(view->emptyState()).contains(u"开启系统代理"_s) || view->emptyState()->findChild<CapsuleButton *>());
        auto *button = view->emptyState()->findChild<CapsuleButton *>();
        QVERIFY(button);
        button->click();
        // The empty state's button asks for the takeover with these exact words, and that is the
        // last action recorded.
        QCOMPARE(actions->calls.last(), u"requestTakeover system systemProxy"_s);
    }

    void searchIgnoresCaseAndTheTTLAndFindsAnswers_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("ids");
        // The search is trimmed and ignores case. The result comes back sorted, even though the
        // entries are stored with AAAA first.
        QTest::newRow("upper case") << u"  EXAMPLE.COM "_s << QStringList { u"A:example.com"_s, u"AAAA:example.com"_s };
        QTest::newRow("an answer only") << u"198.51"_s << QStringList { u"A:Example.org"_s };
        QTest::newRow("the type") << u"aaaa"_s << QStringList { u"AAAA:example.com"_s };
        // "120" is only the AAAA entry's TTL, and the TTL is not searched, so nothing matches.
        QTest::newRow("the TTL alone") << u"120"_s << QStringList {};
    }

    void searchIgnoresCaseAndTheTTLAndFindsAnswers()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, ids);
        QStringList found;
        // This runs the filtering and sorting rules directly, with no view involved.
        for (const DNSCacheEntry &row : DnsRules::visible(actions->dns.entries, DnsRules::query(search)))
            found << row.id();
        QCOMPARE(found, ids);
    }

    void threeOfTenAndClearingTheFilter()
    {
        QList<DNSCacheEntry> entries;
        // Only hosts 0 to 2 sit under "match.example", so the search finds three of the ten.
        for (int i = 0; i < 10; ++i)
            entries << entry(u"host%1.%2"_s.arg(i).arg(i < 3 ? u"match.example"_s : u"other.example"_s), u"A"_s, i,
                { u"192.0.2.%1"_s.arg(i) });
        actions->dns.entries = entries;
        DNSView *view = makePage();
        QVERIFY(actions->release());
        QTRY_COMPARE(view->model()->rowCount(), 10);
        view->setSearch(u"MATCH"_s);
        QCOMPARE(view->model()->rowCount(), 3);
        QCOMPARE(view->footerText(), u"显示 3 / 10 条缓存"_s);
        view->setSearch(u"nothing-here"_s);
        QVERIFY(titles(view->emptyState()).contains(u"没有匹配的缓存"_s));
        // The button in the "no match" empty state clears the search, which brings every row back.
        view->emptyState()->findChild<CapsuleButton *>()->click();
        QTRY_COMPARE(view->model()->rowCount(), 10);
        QCOMPARE(view->searchField()->text(), QString());
    }

    // Names gone from all over the cache leave the table in one removal; the current row follows
    // its entry.
    void scatteredRemovalsLeaveTogether()
    {
        QList<DNSCacheEntry> entries;
        for (int i = 0; i < 40; ++i)
            entries << entry(u"host%1.example"_s.arg(i, 2, 10, QChar(u'0')), u"A"_s, i, { u"192.0.2.%1"_s.arg(i) });
        actions->dns.entries = entries;
        DNSView *view = makePage();
        QAbstractItemModelTester tester(view->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(actions->release());
        QTRY_COMPARE(view->model()->rowCount(), 40);
        view->table()->setCurrentIndex(view->model()->index(22, 0));
        QSignalSpy removed(view->model(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(view->model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy resets(view->model(), &QAbstractItemModel::modelReset);

        QList<DNSCacheEntry> next;
        for (int i = 0; i < 40; ++i)
            if (i % 4 != 1)
                next << entries.at(i);
        next << entry(u"host05a.example"_s, u"A"_s, 5, { u"192.0.2.200"_s });
        actions->dns.entries = next;
        answerRead();
        QTRY_COMPARE(view->model()->rowCount(), 31);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(resets.size(), 0);
        QStringList ids;
        for (const DNSCacheEntry &row : view->model()->rows())
            ids << row.id();
        QStringList expected;
        for (const DNSCacheEntry &row : DnsRules::visible(next, QString()))
            expected << row.id();
        QCOMPARE(ids, expected);
        // host22 was at row 22. Six removals come before it (1, 5, 9, 13, 17 and 21) and one
        // insertion (host05a), so it moves to row 17 and stays current.
        QCOMPARE(view->model()->entry(view->table()->currentIndex().row()).name, u"host22.example"_s);
    }

    void readsChangeRowsInPlace()
    {
        DNSView *view = makePage();
        QAbstractItemModelTester tester(view->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(actions->release());
        QTRY_COMPARE(view->model()->rowCount(), 3);
        QSignalSpy resets(view->model(), &QAbstractItemModel::modelReset);
        QSignalSpy changed(view->model(), &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(view->model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(view->model(), &QAbstractItemModel::rowsRemoved);

        // One TTL changes, one entry goes, one comes.
        actions->dns.entries = { entry(u"example.com"_s, u"AAAA"_s, 119, { u"2001:db8::1"_s }),
            entry(u"example.com"_s, u"A"_s, 60, { u"93.184.216.34"_s, u"93.184.216.35"_s }),
            entry(u"a.example"_s, u"A"_s, 10, { u"192.0.2.9"_s }) };
        answerRead();
        QTRY_COMPARE(view->model()->rowCount(), 3);
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).value<QModelIndex>().row(), 2);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(view->model()->entry(2).ttl, 119);
        // The TTL column shows the number followed by a seconds suffix.
        QCOMPARE(view->model()->index(2, DnsCacheModel::ttlColumn).data().toString(), u"119 秒"_s);
        // The core's texts stand as written.
        QCOMPARE(view->model()->index(1, DnsCacheModel::answersColumn).data().toString(),
            u"93.184.216.34, 93.184.216.35"_s);
    }

    void copyMenus()
    {
        DNSView *view = makePage();
        QVERIFY(actions->release());
        QTRY_COMPARE(view->model()->rowCount(), 3);
        DataTable *table = view->table();
        // The table is widened so that every column has a visible cell to click.
        table->resize(900, 400);
        // Right-clicks the centre of the cell and returns the popup menu that opened, or null if
        // none did.
        const auto openMenuAt = [table](int row, int column) -> QMenu * {
            const QRect cell = table->visualRect(table->model()->index(row, column));
            QTest::mouseClick(table->viewport(), Qt::RightButton, {}, cell.center());
            return qobject_cast<QMenu *>(QApplication::activePopupWidget());
        };
        QMenu *menu = openMenuAt(1, DnsCacheModel::answersColumn);
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), u"复制解析结果"_s);
        menu->actions().first()->trigger();
        menu->close();
        QCOMPARE(clipboard.texts, QStringList { u"93.184.216.34, 93.184.216.35"_s });
        menu = openMenuAt(0, DnsCacheModel::nameColumn);
        QVERIFY(menu);
        QCOMPARE(menu->actions().first()->text(), u"复制域名"_s);
        menu->actions().first()->trigger();
        menu->close();
        QCOMPARE(clipboard.texts.last(), u"Example.org"_s);
        // The TTL column offers no copy menu.
        QVERIFY(!openMenuAt(0, DnsCacheModel::ttlColumn));
    }

    // The live table fills its rows' and titles' background with the card's surface itself, so a
    // read repaints neither the card nor the page behind it.
    void theTableFillsItsOwnSurface()
    {
        DNSView *view = makePage();
        DataTable *table = view->table();
        QVERIFY(table->opaqueSurface());
        QVERIFY(table->viewport()->testAttribute(Qt::WA_OpaquePaintEvent));
        QVERIFY(table->horizontalHeader()->viewport()->testAttribute(Qt::WA_OpaquePaintEvent));
        table->resize(600, 300);
        const QImage rows = table->viewport()->grab().toImage();
        // The read is never released, so the viewport holds no rows, and its bottom-right pixel
        // shows the surface fill.
        QCOMPARE(rows.pixelColor(rows.width() - 2, rows.height() - 2), DS::color(DS::ColorToken::surface, table));
        const QImage titles = table->horizontalHeader()->viewport()->grab().toImage();
        QCOMPARE(titles.pixelColor(titles.width() - 2, 2), DS::color(DS::ColorToken::surface, table));
    }

    // The page lays each cell's text out once and keeps it, and paints exactly as every data
    // table does: elided, aligned, selected and washed rows alike, and again after a read changed
    // a text (a kept one stays out of the way).
    void cellsPaintAsEveryDataTableDoes()
    {
        // This adds a name long enough to be elided, a CNAME, a one-day TTL, and answers with CJK
        // text, an emoji and a long IPv6 address. It sorts to row 1, after "Example.org" and
        // before "example.com".
        actions->dns.entries.append(entry(u"a-name-long-enough-to-be-cut-short-in-its-column.very-long.example"_s,
            u"CNAME"_s, 86400, { u"中文.example"_s, u"\U0001F600.example"_s, u"2001:db8:ffff:ffff:ffff:ffff:ffff:1"_s }));
        DNSView *view = makePage();
        QVERIFY(actions->release());
        QTRY_COMPARE(view->model()->rowCount(), 4);
        DataTable *table = view->table();
        QVERIFY(qobject_cast<DnsCellDelegate *>(table->itemDelegate()));
        table->selectRow(1);
        // Grabs the viewport with the page's delegate, then with a plain DataCellDelegate,
        // restores the page's delegate, and checks that the two images match pixel for pixel.
        const auto compareWithPlain = [table] {
            QAbstractItemDelegate *kept = table->itemDelegate();
            const QImage laidOnce = table->viewport()->grab().toImage();
            DataCellDelegate plain;
            table->setItemDelegate(&plain);
            const QImage plainly = table->viewport()->grab().toImage();
            table->setItemDelegate(kept);
            return laidOnce == plainly;
        };
        QVERIFY(compareWithPlain());
        QVERIFY(compareWithPlain()); // from the kept layouts
        // The entry at index 0 is the example.com AAAA entry, which shows in row 3.
        actions->dns.entries[0].ttl = 29;
        answerRead();
        QTRY_COMPARE(view->model()->index(3, DnsCacheModel::ttlColumn).data().toString(), u"29 秒"_s);
        QVERIFY(compareWithPlain());
    }

    // In a wide face (Debian's) the type column still shows "FAKE-IP" whole, and each column keeps
    // its own narrowest width while dragged: a name or answers never under 160, a TTL never under 85.
    void columnsFitTheirDataAndKeepTheirOwnMinimums()
    {
        DS::pinFontFamilies(u"DejaVu Sans"_s, u"DejaVu Sans Mono"_s);
        // The guard unpins the fonts even when a check fails and returns early.
        const auto unpin = qScopeGuard([] { DS::pinFontFamilies({}, {}); });
        DNSView *view = makePage();
        DataTable *table = view->table();
        const qreal type = QFontMetricsF(DS::font(DS::FontToken::code)).horizontalAdvance(u"FAKE-IP"_s);
        // The type column must fit the code-font width of "FAKE-IP" plus the cell inset on each
        // side.
        QVERIFY(table->columnWidth(DnsCacheModel::typeColumn) >= type + 2 * DataCellDelegate::cellInset);

        QHeaderView *header = table->horizontalHeader();
        header->resizeSection(DnsCacheModel::nameColumn, 60);
        QCOMPARE(table->columnWidth(DnsCacheModel::nameColumn), 160);
        header->resizeSection(DnsCacheModel::ttlColumn, 60);
        QCOMPARE(table->columnWidth(DnsCacheModel::ttlColumn), 85);
        header->resizeSection(DnsCacheModel::typeColumn, 600);
        // Dragging the type column to 600 stops at 240, so this column has a widest width as well
        // as a narrowest one.
        QCOMPARE(table->columnWidth(DnsCacheModel::typeColumn), 240);
    }

    void aHiddenPageStopsReadingAndADeletedOneDropsItsRead()
    {
        DNSView *view = makePage();
        QCOMPARE(waitingCount(u"dnsCache"_s), 1);
        // Hiding the page withdraws its pending read, and showing it again starts a new one.
        view->hide();
        QVERIFY(actions->waiting().isEmpty());
        view->show();
        QCOMPARE(waitingCount(u"dnsCache"_s), 1);
        // Destroying the window also destroys the view, which is its child, and that drops its
        // pending read. The wait lets more than one 10 ms pause go by afterwards.
        window.reset();
        QVERIFY(actions->waiting().isEmpty());
        QTest::qWait(20);
    }
};

PALVEX_TEST_MAIN(TestDNSView)
#include "tst_dnsview.moc"
