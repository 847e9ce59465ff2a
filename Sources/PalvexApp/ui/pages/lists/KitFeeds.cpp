/*
 * Keeps the kit's status and group controls in step with Core and turns their requests into
 * commands. Each feed builds a lambda that re-reads Core and pushes the values into the widget,
 * connects it to the Core signals that can change those values, and runs it once so the widget
 * starts current. The widget's request signals go to the commands in the context. Every connection
 * uses the widget as its context object, so it ends when the widget is destroyed. The lambdas hold
 * Core and the context by reference, so both must outlive the widgets they feed.
 */
#include "KitFeeds.h"

#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/CoreState.h"
#include "engine/Latency.h"
#include "engine/TakeoverOperations.h"
#include "engine/TakeoverState.h"
#include "ui/context/UiContext.h"

namespace KitFeeds {

RunState runState(const CoreState &state)
{
    switch (state.kind()) {
    case CoreState::Kind::stopped: return RunState::stopped;
    case CoreState::Kind::starting: return RunState::starting;
    case CoreState::Kind::running: return RunState::running;
    case CoreState::Kind::failed: return RunState::failed;
    }
    // Reached only if kind() holds a value outside the four enumerators; such a state shows as
    // stopped.
    return RunState::stopped;
}

TakeoverGate takeoverGate(const Core &core)
{
    // The three values fill TakeoverGate in its member order: attached, worker running, can
    // toggle. Reordering either side silently swaps their meanings.
    return { core.attachment().has_value(), core.takeover().workerRunning(), core.takeoverOperations().canToggleTakeover() };
}

GroupCardState groupCardState(const Core &core)
{
    const Latency &latency = core.latency();
    GroupCardState state;
    state.state = runState(core.state());
    state.reloading = core.config().reloading();
    state.restarting = core.restarting();
    state.canTestNodes = latency.canTestNodes();
    state.testingNodes = latency.testingNodes();
    state.testingGroups = latency.testingGroups();
    // The predicate holds a reference into Core rather than a copy of its state, so the card can
    // ask about any node later. It is valid only while Core lives.
    state.isTestingNode = [&latency](const QString &node) { return latency.isTestingNode(node); };
    return state;
}

namespace {

// The groups whose values the takeover gate reads: the run state, the takeover, the profile
// switch and reload, the mode and route changes.
void followTakeover(const Core &core, QObject *receiver, const std::function<void()> &follow)
{
    // Each of the four signals gets its own copy of `follow`, with the receiver as context.
    for (auto signal : { &Core::statusChanged, &Core::takeoverChanged, &Core::profileChanged, &Core::policiesChanged })
        QObject::connect(&core, signal, receiver, follow);
    // Without this call the widget would show its defaults until Core next emitted one of these
    // signals.
    follow();
}

} // namespace

void feed(SystemProxyButton *button, UiContext &context)
{
    const Core &core = context.core;
    followTakeover(core, button, [button, &core] {
        button->setDisplayedOn(core.takeoverOperations().displayedSystemProxyOn());
        button->setGate(takeoverGate(core));
    });
    // Clicks are not gated here; the button's gate, set above, decides whether it asks.
    QObject::connect(button, &SystemProxyButton::systemProxyRequested, button,
                     [&context](bool on) { context.commands.takeover.setSystemProxy(on); });
}

void feed(EnhancedModePill *pill, UiContext &context)
{
    const Core &core = context.core;
    followTakeover(core, pill, [pill, &core] {
        const TakeoverOperations &takeover = core.takeoverOperations();
        pill->setDisplayed(takeover.displayedEnhancedModeOn(), takeover.enhancedModeReturnTarget());
        pill->setGate(takeoverGate(core));
    });
    QObject::connect(pill, &EnhancedModePill::takeoverRequested, pill, [&context](TakeoverMode target) {
        context.commands.takeover.requestTakeover(target, TakeoverControl::enhancedMode, false);
    });
}

void feed(TestAllLatencyButton *button, UiContext &context)
{
    const Core &core = context.core;
    const auto follow = [button, &core] {
        const Latency &latency = core.latency();
        button->setProgress(latency.isMeasuringLatency(), latency.automaticLatencyTotal(),
                            latency.automaticLatencyRemaining(), latency.canTestNodes());
    };
    // This button reads only latency figures and canTestNodes, so it needs fewer signals than the
    // takeover controls.
    for (auto signal : { &Core::latencyChanged, &Core::statusChanged, &Core::policiesChanged })
        QObject::connect(&core, signal, button, follow);
    follow();
    QObject::connect(button, &QAbstractButton::clicked, button, [&context] { context.commands.latency.testAll(); });
}

void feed(GroupSection *card, UiContext &context)
{
    const Core &core = context.core;
    // Each change rebuilds the whole GroupCardState, including a fresh isTestingNode predicate.
    const auto follow = [card, &core] { card->setState(groupCardState(core)); };
    for (auto signal : { &Core::latencyChanged, &Core::statusChanged, &Core::profileChanged })
        QObject::connect(&core, signal, card, follow);
    follow();
    QObject::connect(card, &GroupSection::selectRequested, card, [&context](const QString &group, const QString &option) {
        context.commands.routing.selectOption(group, option);
    });
    QObject::connect(card, &GroupSection::nodeTestRequested, card,
                     [&context](const QString &node) { context.commands.latency.testNode(node); });
    QObject::connect(card, &GroupSection::groupTestRequested, card,
                     [&context](const QString &group) { context.commands.latency.testGroup(group); });
}

GroupSection *groupCard(UiContext &context, const PolicyGroup &group, QWidget *parent)
{
    // With a null parent the caller owns the card until it is placed in a layout or given a
    // parent.
    auto *card = new GroupSection(group, parent);
    feed(card, context);
    return card;
}

AddNodeSheet::Submit addNode(ProfileEditCommands &edits)
{
    // The Submit holds `edits` by reference, so the edit commands must outlive every sheet that
    // uses it.
    return [&edits](QString input) { return edits.addNode(std::move(input)); };
}

AddSubscriptionSheet::Submit addSubscription(SubscriptionCommands &subscriptions)
{
    return [&subscriptions](QString name, QString url, QString filter, QString userAgent, qint64 hours) {
        return subscriptions.addSubscription(std::move(name), std::move(url), std::move(filter), std::move(userAgent), hours);
    };
}

} // namespace KitFeeds
