// The logs page end to end: the reference core as a child writes warning and error lines (one
// with a lower-case level); the page counts them, its problem filter shows exactly those, the
// export writes them byte for byte, and clearing empties the page while new lines still come.
#include "ui/pages/logs/LogExport.h"
#include "ui/pages/logs/LogTableModel.h"
#include "ui/pages/logs/LogsView.h"
#include "ui/pages/logs/NativeLogTable.h"

#include "engine/Core.h"
#include "engine/SettingsKeys.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/PageBlocks.h"
#include "ui/context/UiContext.h"

#include "CoreFixture.h"
#include "TestSupport.h"
#include "UiTestSupport.h"
#include "IdleUiParts.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::ScopedEnv;

namespace {

// Answers every question at once with its path, whatever file name and message are offered.
struct PathChooser : LogExportChooser {
    QString path;
    void choose(QWidget *, const QString &, const QString &, Chosen chosen) override { chosen(path); }
};

} // namespace

// CoreFixture supplies the temporary home, the defaults, the profile, the fakes and makeCore;
// setUp and tearDown bracket each test.
class TestLogsViewE2E : public QObject, CoreFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        setUp(CoreProgram::referenceWithHooks);
        fakes->durations.exitWait = 10s;
        fakes->durations.quitKillWait = 10s;
        // Both listeners take free loopback ports, so the child core does not collide with
        // anything already listening.
        writeProfile((u"[General]\napi-listen = 127.0.0.1:"_s + QString::number(TestSupport::freeLoopbackPort())
                         + u"\nhttp-listen = 127.0.0.1:"_s + QString::number(TestSupport::freeLoopbackPort()))
                .toUtf8());
    }

    void cleanup() { tearDown(); }

    void problemLinesOfARunningCore()
    {
        const QString output = home->path() + u"/output.txt"_s;
        // The reference core writes these lines when PALVEX_TEST_OUTPUT points to this file; the
        // third has a lower-case level, and the INFO line marks the end.
        TestSupport::writeFile(output,
            "[2025-01-02T03:04:06Z WARN] subscription \"Sub\": download failed (HTTP 503)\n"
            "[2025-01-02T03:04:07Z ERROR] rule set https://example.com/rules/direct.list: download timed out\n"
            "[2025-01-02T03:04:08Z error] dial tcp 203.0.113.9:443: connection refused\n"
            "[2025-01-02T03:04:09Z INFO] the last line\n");
        // Set before start, so the child core inherits it; it is undone when the test's scope
        // ends.
        ScopedEnv hook("PALVEX_TEST_OUTPUT", output.toUtf8());
        defaults->setString(SettingsKeys::configPath.name, profile);
        auto core = makeCore();
        CoreCommands actions(*core);
        IdleClipboard clipboard;
        UiContext context { *core, actions, clipboard };
        std::unique_ptr<QWidget> window(UiTestSupport::makePage(DS::Scheme::light, { 908, 860 }));
        auto *view = new LogsView(context, false, window.get());
        auto chooser = std::make_shared<PathChooser>();
        view->setExportChooser(chooser);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window->show();

        core->run().start(false);
        // Waits for the file's last line, an INFO line, before counting the problem lines that
        // come before it.
        const auto lastLineArrived = [&] {
            for (const LogLine &line : core->logs())
                if (line.message == u"the last line")
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(lastLineArrived(), 15000);
        QCOMPARE(view->header()->subtitle(), u"内核输出 · 3 条警告或错误"_s);

        view->setProblemsOnly(true);
        const QList<LogLine> shown = view->table()->logModel()->lines();
        QStringList levels;
        for (const LogLine &line : shown)
            levels.append(line.level);
        // The levels are kept as written, the lower-case "error" included.
        QCOMPARE(levels, (QStringList { u"WARN"_s, u"ERROR"_s, u"error"_s }));

        chooser->path = home->path() + u"/export.log"_s;
        view->exportButton()->click();
        QByteArray expected;
        for (const LogLine &line : shown)
            expected += (u'[' + line.time + u"] "_s + line.level + u' ' + line.message + u'\n').toUtf8();
        expected.chop(1);
        QCOMPARE(TestSupport::readFile(chooser->path), expected);
        QVERIFY(expected.contains("] error dial tcp 203.0.113.9:443: connection refused"));
        QCOMPARE(core->lastActionError(), std::nullopt);

        view->clearButton()->click();
        QVERIFY(core->logs().isEmpty());
        QCOMPARE(view->header()->subtitle(), u"内核输出 · 没有警告"_s);
        QCOMPARE(view->countText(), u"显示 0 / 0 条 · 最多保留 2000 条"_s);

        // New lines keep coming: stopping the core writes its exit into the log.
        view->setProblemsOnly(false);
        core->run().stop();
        QTRY_VERIFY_WITH_TIMEOUT(!core->logs().isEmpty(), 15000);
        // The table must catch up with the log's new lines after the clear, even with the log
        // emptied earlier.
        QTRY_COMPARE_WITH_TIMEOUT(view->table()->logModel()->rowCount(), int(core->logs().size()), 5000);
        QVERIFY(view->countText() != u"显示 0 / 0 条 · 最多保留 2000 条"_s);
        // The page is destroyed before the core is stopped for quitting, while the core and the
        // context are still alive.
        window.reset();
        core->run().stopForQuit();
    }
};

PALVEX_TEST_MAIN(TestLogsViewE2E)
#include "tst_logsviewe2e.moc"
