// Pictures of the rules page on the showcase profile: a core's answer with its row marked, an
// offline answer with the note, an offline test without a FINAL rule, a search, and a profile
// without rules.
#include "ShowcaseViews.h"

#include "Showcase.h"

#include "config/ConfigDraft.h"
#include "engine/CoreStateInjector.h"
#include "ui/kit/Notices.h"
#include "ui/context/UiContext.h"
#include "ui/pages/rules/RuleView.h"
#include "IdleUiParts.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QVBoxLayout>

namespace {

// The running core's answer for any target: the streaming rule and the group's selected node.
struct AnsweringActions : IdleCoreActions {
    // Only route is overridden, and it gives the same four fields for any target, so the answer
    // shown does not depend on what is typed.
    struct Live final : IdleLive {
        QCoro::Task<RouteResult> route(QString target) override
        {
            co_return RouteResult { target, QStringLiteral("DOMAIN-SUFFIX,netflix.com"), QStringLiteral("Streaming"),
                                    QStringLiteral("JP-Tokyo") };
        }
    } live;
    // Route requests made through views on either context reach this stub.
    LiveCommands &liveCommands() override { return live; }
};

// The running Core answers through the actions. The stopped Core has its config path rewritten by
// useRules for each picture that needs its own rules.
struct RulesPictures {
    Showcase::ShowcaseCore running;
    Showcase::ShowcaseCore stopped;
    AnsweringActions actions;
    IdleClipboard clipboard;
    ConfigDraft draft;
    std::unique_ptr<UiContext> runningContext;
    std::unique_ptr<UiContext> stoppedContext;

    RulesPictures()
    {
        runningContext = std::make_unique<UiContext>(UiContext { *running.core, actions, clipboard });
        stoppedContext = std::make_unique<UiContext>(UiContext { *stopped.core, actions, clipboard });
        // Marked stopped after its context is made, so views on stoppedContext see a stopped core.
        CoreStateInjector(*stopped.core).setState(Core::State::stopped());
    }

    // A profile of the stopped Core's directory with these rules, made the active path.
    void useRules(const QString &name, const QString &rules)
    {
        // Each picture writes its own file, such as Offline.conf, into the stopped Core's profiles
        // directory.
        const QString path = stopped.fakes.paths.profilesDirectory + u'/' + name;
        // Written as a General section with loglevel, a blank line, the Rule heading, then the
        // rules. Empty rules leave the Rule section empty.
        TestSupport::writeFile(path, (QStringLiteral("[General]\nloglevel = info\n\n[Rule]\n") + rules).toUtf8());
        CoreStateInjector(*stopped.core).setConfigPath(path);
    }
};

// Built on the first use and shared by every rules picture, so all of them share one draft.
RulesPictures &pictures()
{
    static RulesPictures instance;
    return instance;
}

// Pumps events in steps of up to 20 ms until done holds or 5 seconds pass. It returns either way,
// so a slow view is captured as it stands.
template <typename Done>
void waitFor(Done done)
{
    const QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

RuleView *place(QWidget *page, UiContext &context)
{
    auto *view = new RuleView(context, pictures().draft, [](std::optional<Pane>) { }, nullptr, page);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    // Waits until the rules have loaded or failed, so the picture is not taken while the list is
    // still loading.
    waitFor([view] { return view->rulesLoaded() || view->rulesLoadError(); });
    return view;
}

// Sets the target, runs the check, then waits until the view is no longer testing.
void test(RuleView *view, const QString &target)
{
    view->setTarget(target);
    view->check();
    waitFor([view] { return !view->testing(); });
}

void coreAnswer(QWidget *page)
{
    // On the running context the answer comes from AnsweringActions.
    test(place(page, *pictures().runningContext), QStringLiteral("www.netflix.com"));
}

void offline(QWidget *page)
{
    pictures().useRules(QStringLiteral("Offline.conf"),
        QStringLiteral("DOMAIN-SUFFIX,local,DIRECT\nDOMAIN-SUFFIX,netflix.com,Streaming\nGEOIP,CN,DIRECT\n"
                       "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve\nFINAL,Proxy\n"));
    // Tested on the stopped context against the written rules. a.test falls under neither local
    // nor netflix.com.
    test(place(page, *pictures().stoppedContext), QStringLiteral("a.test"));
}

void noFinal(QWidget *page)
{
    pictures().useRules(QStringLiteral("NoFinal.conf"),
        QStringLiteral("DOMAIN-SUFFIX,local,DIRECT\nDOMAIN-SUFFIX,netflix.com,Streaming\nGEOIP,CN,DIRECT\n"));
    // The same rules without the FINAL,Proxy line.
    test(place(page, *pictures().stoppedContext), QStringLiteral("a.test"));
}

void filtered(QWidget *page)
{
    place(page, *pictures().runningContext)->setFilter(QStringLiteral("suffix"));
}

void empty(QWidget *page)
{
    // An empty string gives a profile whose Rule section has no rules.
    pictures().useRules(QStringLiteral("Empty.conf"), QString());
    place(page, *pictures().stoppedContext);
}

} // namespace

std::vector<ShowcaseView> rulesViews()
{
    return {
        { QStringLiteral("rules"), { 908, 640 }, coreAnswer },
        { QStringLiteral("rules-offline"), { 908, 640 }, offline },
        { QStringLiteral("rules-no-final"), { 908, 640 }, noFinal },
        { QStringLiteral("rules-filtered"), { 908, 640 }, filtered },
        { QStringLiteral("rules-empty"), { 908, 640 }, empty },
    };
}
