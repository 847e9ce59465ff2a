// The logs page on a Core that runs nothing: its counts and texts, the problem filter and search,
// the empty states, following, export through a stand-in chooser, clearing, and column widths
// across a rebuilt page.
#include "ui/pages/logs/LogExport.h"
#include "ui/pages/logs/LogTableModel.h"
#include "ui/pages/logs/LogsView.h"
#include "ui/pages/logs/NativeLogTable.h"

#include "engine/Core.h"
#include "engine/CoreOutput.h"
#include "engine/CoreRun.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/context/UiContext.h"

#include "Showcase.h"
#include "TestSupport.h"
#include "UiTestSupport.h"
#include "IdleUiParts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Answers the export dialog as told: a path, or a cancel; at once or when `answer` is called.
struct ScriptedChooser : LogExportChooser {
    // The answer every question gets; std::nullopt stands for a cancelled dialog.
    std::optional<QString> path;
    // When set, the answer waits until answer() is called, as with a dialog left open while lines
    // keep arriving.
    bool deferred = false;
    // Holds one "file name|message" entry per question, so a test can count the questions and
    // check their texts.
    QStringList asked; // "file name|message" per question
    Chosen pending;

    // Records the question first, then answers at once or keeps the callback for answer().
    void choose(QWidget *, const QString &fileName, const QString &message, Chosen chosen) override
    {
        asked.append(fileName + u'|' + message);
        if (deferred)
            pending = std::move(chosen);
        else
            chosen(path);
    }
    void answer()
    {
        // Takes the stored callback out and leaves pending empty, then answers with the path as it
        // stands at that moment, so a test can change the path between the question and the
        // answer.
        Chosen chosen = std::exchange(pending, nullptr);
        chosen(path);
    }
};

} // namespace

// Every member is rebuilt in init and torn down in cleanup, so each test gets a fresh core, a
// fresh context and a chooser with no recorded questions.
class TestLogsView : public QObject {
    Q_OBJECT

    TestSupport::TempHome home;
    std::unique_ptr<Showcase::ShowcaseCore> showcase;
    std::unique_ptr<CoreCommands> actions;
    IdleClipboard clipboard;
    // Refers to the core, the commands and the clipboard, so it must go before actions and
    // showcase are destroyed.
    std::unique_ptr<UiContext> context;
    std::unique_ptr<QWidget> window;
    // Shared with every page that makePage builds, so the tests can set its answers before a
    // click.
    std::shared_ptr<ScriptedChooser> chooser;

    Core &core() { return *showcase->core; }

    // Resetting the window destroys any earlier page before the new one is made; processEvents
    // lets show and layout settle before the test reads the page.
    LogsView *makePage(bool compact = false)
    {
        window.reset(UiTestSupport::makePage(DS::Scheme::light, { 908, 860 }));
        auto *view = new LogsView(*context, compact, window.get());
        view->setExportChooser(chooser);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window->show();
        QApplication::processEvents();
        return view;
    }

    void append(const QString &level, const QString &message, const QString &time = u"10:00:00"_s)
    {
        // Appends one line with coalescing off.
        core().run().appendLog(time, level, message, false);
    }

    static QString emptyTitle(LogsView *view)
    {
        // Returns an empty string when there is no empty state or it is hidden; otherwise the
        // state's title is its first TokenLabel.
        if (!view->emptyState() || !view->emptyState()->isVisible())
            return QString();
        return view->emptyState()->findChildren<TokenLabel *>().value(0)->text();
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        showcase = std::make_unique<Showcase::ShowcaseCore>();
        // Clears the showcase core's log so that every test starts with no lines.
        core().run().clearLogs();
        actions = std::make_unique<CoreCommands>(core());
        context = std::make_unique<UiContext>(UiContext { core(), *actions, clipboard });
        chooser = std::make_shared<ScriptedChooser>();
    }

    void cleanup()
    {
        // Tears down in reverse order of building: the page uses the context, and the context uses
        // the commands and the core.
        window.reset();
        context.reset();
        actions.reset();
        showcase.reset();
    }

    // 1500 lines, 12 warnings and 3 errors among them, before and while the page is shown.
    void countsAndProblemFilter()
    {
        // Worked count: i % 100 == 50 holds for 50, 150, …, 950, so 10 of these 1000 lines warn,
        // which is what the subtitle shows once the page is built.
        for (int i = 0; i < 1000; ++i)
            core().run().appendLog(u"10:00:00"_s, i % 100 == 50 ? u"WARN"_s : u"INFO"_s, u"line "_s + QString::number(i), true);
        append(u"APP"_s, u"flushed"_s);
        LogsView *view = makePage();
        QCOMPARE(view->header()->subtitle(), u"内核输出 · 10 条警告或错误"_s);
        for (int i = 0; i < 494; ++i)
            core().run().appendLog(u"10:00:01"_s, u"INFO"_s, u"more "_s + QString::number(i), true);
        append(u"WARNING"_s, u"late"_s);
        append(u"warning"_s, u"later"_s);
        append(u"ERROR"_s, u"bad"_s);
        append(u"error"_s, u"worse"_s);
        append(u"FATAL"_s, u"worst"_s);
        // 1000 + 1 + 494 + 5 = 1500 lines: 10 + 2 warnings and 3 errors.
        QCOMPARE(core().logs().size(), 1500);
        QCOMPARE(view->header()->subtitle(), u"内核输出 · 15 条警告或错误"_s);
        QCOMPARE(view->countText(), u"显示 1500 / 1500 条 · 最多保留 2000 条"_s);

        view->setProblemsOnly(true);
        QCOMPARE(view->countText(), u"显示 15 / 1500 条 · 最多保留 2000 条"_s);
        QCOMPARE(view->header()->subtitle(), u"内核输出 · 15 条警告或错误"_s); // counts every line
        const QList<LogLine> shown = view->table()->logModel()->lines();
        QCOMPARE(shown.size(), 15);
        // Problem rows keep the log's order, so the last one is the FATAL line appended last.
        QCOMPARE(shown.last().message, u"worst"_s);

        // Problems and a search: the problem lines that match.
        view->setSearch(u"wor"_s);
        // Among the problem lines, only "worse" and "worst" contain "wor".
        QCOMPARE(view->table()->logModel()->rowCount(), 2);
        QVERIFY(view->exportButton()->isEnabled());
    }

    void searchAndEmptyStates()
    {
        append(u"WARN"_s, u"stale"_s, u"12:34:56"_s);
        append(u"WARNING"_s, u"disk"_s);
        append(u"INFO"_s, u"a Warning in the text"_s);
        append(u"INFO"_s, u"quiet"_s);
        LogsView *view = makePage();
        QVERIFY(!view->emptyState());
        // Setting the field's text goes through the same path as typing, which updates the filter;
        // "warn" matches the two warning levels and, in another case, the INFO line's message.
        view->searchField()->edit()->setText(u"warn"_s); // as typed
        QCOMPARE(view->filter().search, u"warn"_s);
        QCOMPARE(view->table()->logModel()->rowCount(), 3);

        // A text only in the time column matches nothing.
        view->setSearch(u"12:34"_s);
        QCOMPARE(view->table()->logModel()->rowCount(), 0);
        QCOMPARE(emptyTitle(view), u"没有匹配的日志"_s);
        // With no rows shown, export is disabled; clearing stays enabled because the log still
        // holds lines.
        QVERIFY(!view->exportButton()->isEnabled());
        QVERIFY(view->clearButton()->isEnabled());

        // "清除筛选" clears the search and the problem filter, and leaves following alone.
        view->setProblemsOnly(true);
        // Following is turned off so the check below can show that clearing the filters does not
        // turn it back on.
        view->setFollow(false);
        auto *clearFilters = view->emptyState()->findChild<QAbstractButton *>();
        QVERIFY(clearFilters);
        QCOMPARE(clearFilters->text(), u"清除筛选"_s);
        clearFilters->click();
        QCOMPARE(view->filter(), LogsRules::Filter {});
        QCOMPARE(view->searchField()->text(), QString());
        QCOMPARE(view->table()->logModel()->rowCount(), 4);
        QVERIFY(!view->follows());
        // The empty state is removed only once events have run, so it is checked after
        // processEvents.
        QApplication::processEvents(); // the old state goes once its click is over
        QVERIFY(!view->emptyState());
    }

    void followSwitch()
    {
        append(u"INFO"_s, u"one"_s);
        LogsView *view = makePage();
        // A new page starts out following, and the button turns following off in the page and in
        // its table together.
        QVERIFY(view->follows());
        QCOMPARE(view->followText(), u"跟随最新"_s);
        QCOMPARE(view->followButton()->toolTip(), u"正在跟随最新日志"_s);
        view->followButton()->click();
        QVERIFY(!view->follows());
        QVERIFY(!view->table()->follows());
        QCOMPARE(view->followText(), u"自由浏览"_s);
        QCOMPARE(view->followButton()->toolTip(), u"跟随最新日志"_s);
    }

    void exportWritesTheShownLines()
    {
        append(u"APP"_s, u"a"_s);
        append(u"INFO"_s, u"not shown"_s);
        append(u"APP"_s, u"b"_s);
        append(u"APP"_s, u"c"_s);
        LogsView *view = makePage();
        // "APP" matches three lines by their level; the INFO line stays hidden.
        view->setSearch(u"APP"_s);
        const QString path = home.path() + u"/out.log"_s;
        // The file already exists, so the exact comparison below shows that the export replaces
        // its content.
        TestSupport::writeFile(path, "an older file");
        chooser->path = path;
        view->exportButton()->click();
        // One question, naming the default file name and the number of lines shown.
        QCOMPARE(chooser->asked, QStringList { u"Palvex.log|导出当前显示的 3 条日志"_s });
        QCOMPARE(TestSupport::readFile(path), QByteArray("[10:00:00] APP a\n[10:00:00] APP b\n[10:00:00] APP c"));
        QCOMPARE(core().lastActionError(), std::nullopt);

        // What was shown at the click is written, whatever arrives while the dialog is open.
        view->setSearch(QString());
        chooser->deferred = true;
        // With the search cleared, four lines are shown when the question is asked; the line
        // appended before the answer is not in the file.
        view->exportShown();
        append(u"APP"_s, u"中文\n第二行"_s);
        chooser->answer();
        QCOMPARE(TestSupport::readFile(path),
            QByteArray("[10:00:00] APP a\n[10:00:00] INFO not shown\n[10:00:00] APP b\n[10:00:00] APP c"));
        chooser->deferred = false;
        // An export that answers at once writes the new line too, its line break kept raw.
        view->exportShown();
        QVERIFY(TestSupport::readFile(path).endsWith("[10:00:00] APP 中文\n第二行"));
    }

    void exportFailuresAndCancel()
    {
        append(u"APP"_s, u"a"_s);
        LogsView *view = makePage();
        // A cancelled dialog writes nothing and sets no error, but the question was still asked
        // once.
        chooser->path = std::nullopt; // cancelled
        view->exportShown();
        QCOMPARE(chooser->asked.size(), 1);
        QCOMPARE(core().lastActionError(), std::nullopt);

        chooser->path = home.path() + u"/missing/folder/Palvex.log"_s;
        view->exportShown();
        const QString error = core().lastActionError().value_or(QString());
        // The error starts with the export-failure text and is longer than that prefix, so a
        // reason follows.
        QVERIFY2(error.startsWith(u"日志导出失败："_s) && error.size() > 7, qPrintable(error));
        QVERIFY(!QFile::exists(*chooser->path));

        // Nothing shown: nothing to export, and no question.
        core().setLastActionError(std::nullopt);
        view->setSearch(u"nothing like this"_s);
        QVERIFY(!view->exportButton()->isEnabled());
        // With nothing shown, exportShown returns without asking, so the count of questions stays
        // at 2.
        view->exportShown();
        QCOMPARE(chooser->asked.size(), 2);
    }

    void clearEmptiesThePage()
    {
        append(u"ERROR"_s, u"boom"_s);
        LogsView *view = makePage();
        // A row is selected before clearing, to check that the selection goes with the lines.
        view->table()->selectRow(0);
        view->clearButton()->click();
        QVERIFY(core().logs().isEmpty());
        QCOMPARE(view->header()->subtitle(), u"内核输出 · 没有警告"_s);
        QCOMPARE(view->countText(), u"显示 0 / 0 条 · 最多保留 2000 条"_s);
        // An empty log shows its own title, which differs from the no-match title seen in
        // searchAndEmptyStates.
        QCOMPARE(emptyTitle(view), u"还没有日志"_s);
        QVERIFY(!view->exportButton()->isEnabled());
        QVERIFY(!view->table()->selectionModel()->hasSelection());

        append(u"APP"_s, u"again"_s);
        QCOMPARE(view->countText(), u"显示 1 / 1 条 · 最多保留 2000 条"_s);
        // A new line makes the counts update at once; the empty state is gone only after events
        // run.
        QApplication::processEvents();
        QVERIFY(!view->emptyState());
    }

    void columnWidthsSurviveARebuiltPage()
    {
        append(u"APP"_s, u"a"_s);
        LogsView *view = makePage();
        view->table()->horizontalHeader()->resizeSection(LogTableModel::levelColumn, 140);
        // Destroying the window destroys the page, so the width must already be stored by then for
        // the new page to read it back.
        window.reset(); // the window built another page
        view = makePage();
        QCOMPARE(view->table()->columnWidth(LogTableModel::levelColumn), 140);
    }

    // The core's warning naming a 1.1 MB key, read as the core's output arrives (64 KiB pieces):
    // one row with its level and time, its cell and tooltip a bounded start of it, the line's
    // kept text whole for search, copy and export, and the next line a row of its own.
    void megabyteLineIsOneBoundedRow()
    {
        QString key(1100 * 1000, u'k');
        // "needle" sits 900 000 characters in, far beyond what a cell shows, so finding it proves
        // search reads the kept text.
        key.replace(900'000, 6, u"needle"_s);
        const QString output = u"[2025-01-02T03:04:05Z INFO] before\n[2025-01-02T03:04:05Z WARN] unknown [General] key "_s
            + key + u"\n[2025-01-02T03:04:07Z INFO] after\n"_s;
        CoreRun &run = core().run();
        CoreOutput::Pending pending;
        std::optional<QString> failure;
        // The reader hands each parsed line to the core's run; the other three callbacks return
        // fixed answers or do nothing.
        CoreOutput reader({ [&run](std::optional<QString> time, QString level, QString message, bool coalesce) {
                               return run.appendLog(time, level, message, coalesce);
                           },
                              [] { return false; }, [] { return true; }, [](const LogLine &) {} },
            pending, failure);
        // Feeds the output in 65536-character slices, so the long line spans many ingest calls.
        for (qsizetype at = 0; at < output.size(); at += 65536)
            reader.ingest(QStringView(output).mid(at, 65536));
        append(u"APP"_s, u"flush"_s);

        LogsView *view = makePage();
        const LogTableModel *model = view->table()->logModel();
        // Four rows: "before", the long warning, "after" and the appended "flush" line.
        QCOMPARE(model->rowCount(), 4);
        const LogLine *line = model->line(1);
        QVERIFY(line);
        QCOMPARE(line->level, u"WARN"_s);
        QCOMPARE(line->time, CoreRun::shortTime(u"2025-01-02T03:04:05Z"_s));
        const QString prefix = u"unknown [General] key "_s;
        // The kept line fills CoreOutput::maxLineBytes minus its "[time LEVEL] " header; the
        // message keeps the prefix and the start of the key, and the drop mark carries the count
        // of characters cut: prefix.size() + key.size() - keptBytes.
        const qsizetype keptBytes = CoreOutput::maxLineBytes - u"[2025-01-02T03:04:05Z WARN] "_s.size();
        QCOMPARE(line->message, QString(prefix + key.first(keptBytes - prefix.size())
                                    + CoreOutput::droppedMark(prefix.size() + key.size() - keptBytes)));
        QCOMPARE(model->line(2)->message, u"after"_s);
        QCOMPARE(model->index(1, LogTableModel::levelColumn).data().toString(), u"WARN"_s);
        // The cell and the tooltip are bounded to at most one character past their limits, not the
        // whole megabyte.
        QVERIFY(model->index(1, LogTableModel::messageColumn).data().toString().size() <= LogTableModel::cellLimit + 1);
        QVERIFY(model->index(1, LogTableModel::timeColumn).data(Qt::ToolTipRole).toString().size()
            <= LogTableModel::tooltipLimit + 1);

        // Search reaches the whole kept line; copy carries it whole.
        view->setSearch(u"needle"_s);
        QCOMPARE(model->rowCount(), 1);
        view->table()->selectRow(0);
        // The copied row is time, level and the whole kept message, joined by single spaces.
        QCOMPARE(view->table()->selectedText(false), QString(line->time + u" WARN "_s + line->message));
        view->setSearch(QString());
        QCOMPARE(model->rowCount(), 4);
        // Forces a paint with all four rows shown again, the long one included.
        view->table()->viewport()->repaint();
    }

    void compactHeaderHasTheSameControls()
    {
        // A compact page has the same controls and texts as the full one.
        LogsView *view = makePage(true);
        QCOMPARE(view->header()->subtitle(), u"内核输出 · 没有警告"_s);
        QVERIFY(view->searchField()->isVisible());
        QVERIFY(view->followButton()->isVisible());
        QVERIFY(view->clearButton()->isVisible());
        QCOMPARE(view->countText(), u"显示 0 / 0 条 · 最多保留 2000 条"_s);
    }
};

PALVEX_TEST_MAIN(TestLogsView)
#include "tst_logsview.moc"
