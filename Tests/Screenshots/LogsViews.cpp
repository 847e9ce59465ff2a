// Pictures of the logs page on the showcase Core: following the newest line, the problem filter
// with a search, a search that matches nothing, an empty log, the compact header, and a log that
// holds the core's warning naming a 1.1 MB key (one row, its cell a bounded start of it).
#include "ShowcaseViews.h"

#include "Showcase.h"

#include "engine/CoreOutput.h"
#include "engine/CoreRun.h"
#include "ui/context/UiContext.h"
#include "ui/pages/logs/LogsView.h"
#include "IdleUiParts.h"

#include <QVBoxLayout>

namespace {

// Each picture state has its own Core, so clearing one log or filling another leaves the plain
// showcase untouched. The actions and clipboard are declared before the contexts. They therefore
// exist when the contexts are built and are destroyed after them.
struct LogsPictures {
    Showcase::ShowcaseCore showcase;
    Showcase::ShowcaseCore cleared;
    Showcase::ShowcaseCore megabyte;
    IdleCoreActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<UiContext> clearedContext;
    std::unique_ptr<UiContext> megabyteContext;

    LogsPictures()
    {
        // Each context is made only after its Core's log is set up, and all three share the same
        // actions and clipboard.
        context = std::make_unique<UiContext>(UiContext { *showcase.core, actions, clipboard });
        cleared.core->run().clearLogs();
        clearedContext = std::make_unique<UiContext>(UiContext { *cleared.core, actions, clipboard });
        feedMegabyteLine(megabyte.core->run());
        megabyteContext = std::make_unique<UiContext>(UiContext { *megabyte.core, actions, clipboard });
    }

    // The core's output as it arrives in pieces: a warning naming a 1.1 MB key between two lines.
    static void feedMegabyteLine(CoreRun &run)
    {
        // Starting from the 5-character prefix, the key grows by a fixed chunk until it reaches at
        // least 1,100,000 characters. Its final length is therefore slightly above that.
        QString key = QStringLiteral("junk-");
        while (key.size() < 1100 * 1000)
            key += QStringLiteral("kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk");
        const QString output = QStringLiteral("[2026-03-04T09:30:00Z INFO] configuration loaded\n")
            + QStringLiteral("[2026-03-04T09:30:00Z WARN] unknown [General] key ") + key
            + QStringLiteral("\n[2026-03-04T09:30:01Z INFO] control API listening on 127.0.0.1:6170\n");
        // The pending state and failure live outside the loop, so each ingest call sees the same
        // ones.
        CoreOutput::Pending pending;
        std::optional<QString> failure;
        // Only the first callback forwards anything: it passes each parsed line to the run's log,
        // coalesce flag included. The other three return fixed values or do nothing.
        CoreOutput reader({ [&run](std::optional<QString> time, QString level, QString message, bool coalesce) {
                               return run.appendLog(time, level, message, coalesce);
                           },
                              [] { return false; }, [] { return true; }, [](const LogLine &) {} },
            pending, failure);
        // The output is fed in slices of 65,536 characters. At about 1.1 million characters, the
        // warning line spans roughly 17 slices, and line ends fall inside slices rather than at
        // their edges.
        for (qsizetype at = 0; at < output.size(); at += 65536)
            reader.ingest(QStringView(output).mid(at, 65536));
        // This line is added after the whole output has been ingested, with no time, so it is the
        // log's last row.
        run.appendLog(std::nullopt, QStringLiteral("APP"), QStringLiteral("started palvex"), false);
    }
};

// The three Cores are built on first use and shared by every logs picture.
LogsPictures &pictures()
{
    static LogsPictures instance;
    return instance;
}

LogsView *place(QWidget *page, UiContext &context, bool compact = false)
{
    // The layout has no margins, so the view fills the page it is given.
    auto *view = new LogsView(context, compact, page);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    return view;
}

void following(QWidget *page)
{
    place(page, *pictures().context);
}

void problems(QWidget *page)
{
    LogsView *view = place(page, *pictures().context);
    view->setProblemsOnly(true);
    view->setSearch(QStringLiteral("fail"));
    // Following is turned off after the filter and search are set, so this picture alone does not
    // follow the newest line.
    view->setFollow(false);
}

void noMatch(QWidget *page)
{
    LogsView *view = place(page, *pictures().context);
    view->setSearch(QStringLiteral("vpn.example"));
}

void empty(QWidget *page)
{
    place(page, *pictures().clearedContext);
}

void compact(QWidget *page)
{
    place(page, *pictures().context, true);
}

void megabyteLine(QWidget *page)
{
    place(page, *pictures().megabyteContext);
}

void megabyteLineCompact(QWidget *page)
{
    place(page, *pictures().megabyteContext, true);
}

} // namespace

std::vector<ShowcaseView> logsViews()
{
    // Compact pictures are 880 wide and full ones 908. Only the pictures of the plain and filtered
    // logs use the 860 height.
    return {
        { QStringLiteral("logs"), { 908, 860 }, following },
        { QStringLiteral("logs-problems"), { 908, 860 }, problems },
        { QStringLiteral("logs-no-match"), { 908, 860 }, noMatch },
        { QStringLiteral("logs-empty"), { 908, 860 }, empty },
        { QStringLiteral("logs-compact"), { 880, 560 }, compact },
        { QStringLiteral("logs-megabyte-line"), { 908, 560 }, megabyteLine },
        { QStringLiteral("logs-megabyte-line-compact"), { 880, 560 }, megabyteLineCompact },
    };
}
