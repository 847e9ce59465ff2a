/*
 * Turns a policy group, its options and the page's run and test flags into the texts, tones, menu
 * items and chip behaviour that the card widgets paint. Every function is pure and reads only its
 * arguments. `kind` feeds `description` and `kindLabel`. `shownOptions` picks which options get
 * chips, and `chip` decides how each chip looks and acts; an option's error overrides any other
 * help, and that check runs last. All texts come from GroupCardTexts.
 */
#include "GroupCardRules.h"

#include "GroupCardTexts.h"

#include "api/NodeReference.h"

using namespace Qt::StringLiterals;
using DS::ColorToken;
namespace T = GroupCardTexts;

namespace GroupCardRules {

// Known core types map to a symbol and a fixed label, and subnet and ssid share one. Any other
// type gets the generic stack symbol and shows its raw type string as the label.
Kind kind(const QString &type)
{
    if (type == u"select")
        return {u"hand.tap"_s, T::kindSelect};
    if (type == u"url-test")
        return {u"bolt"_s, T::kindUrlTest};
    if (type == u"fallback")
        return {u"arrow.uturn.down"_s, T::kindFallback};
    if (type == u"load-balance")
        return {u"scale.3d"_s, T::kindLoadBalance};
    if (type == u"smart")
        return {u"sparkles"_s, T::kindSmart};
    if (type == u"subnet" || type == u"ssid")
        return {u"network"_s, T::kindNetwork};
    return {u"square.stack"_s, type};
}

QString description(const PolicyGroup &group, bool interactive, RunState state)
{
    // Only manual groups get a click hint; other types show the group's own selection description.
    // Interactivity is checked before the run state, so a read-only card never offers a click.
    QString tail;
    if (group.type != u"select")
        tail = group.selectionDescription();
    else if (!interactive)
        tail = T::readOnlyPreview;
    else if (state == RunState::running)
        tail = T::clickToSwitch;
    else
        tail = T::clickToTest;
    return kind(group.type).label + u" · "_s + tail;
}

std::optional<QString> currentLine(const PolicyGroup &group, bool expanded)
{
    // An expanded card shows its chips instead of this line. Example: a select group with 3
    // options gives prefix, selected label, " · 3", suffix.
    if (expanded || group.type != u"select")
        return std::nullopt;
    return T::currentPrefix + subscriptionShortLabel(group.selected) + u" · "_s
        + QString::number(group.options.size()) + T::optionsSuffix;
}

ColorToken usageTone(const QString &usage)
{
    // This is a substring match, so any usage text that contains the default-exit note gets the
    // accent.
    return usage.contains(T::defaultExit) ? ColorToken::accent : ColorToken::ink3;
}

std::optional<Result> result(const QList<GroupOption> &options)
{
    qsizetype tested = 0;
    qsizetype failed = 0;
    for (const GroupOption &o : options) {
        // Options without a latency are not counted; a negative one counts as tested and failed.
        // Example: {120, -1, none, -1} gives tested 3 and failed 2, so "1 available · 2 failed" in
        // warn; if all 3 failed, the tone is fail.
        if (!o.latencyMs)
            continue;
        ++tested;
        if (*o.latencyMs < 0)
            ++failed;
    }
    if (tested == 0)
        return std::nullopt;
    if (failed == 0)
        return Result{QString::number(tested) + T::availableSuffix, ColorToken::ink2};
    return Result{QString::number(tested - failed) + T::availableSuffix + u" · "_s + QString::number(failed)
                      + T::failedSuffix,
                  failed == tested ? ColorToken::fail : ColorToken::warn};
}

QList<MenuItem> menuItems(const PageActions &present)
{
    QList<MenuItem> items;
    if (present.edit)
        items << MenuItem{Action::edit, T::edit, false};
    if (present.copy)
        items << MenuItem{Action::copy, T::copyAsMine, false};
    if (present.makeDefault)
        items << MenuItem{Action::makeDefault, T::setDefault, false};
    if (present.rule)
        items << MenuItem{Action::rule, T::linkRule, false};
    // The order is fixed, and only references gets a divider before it, even when it is the only
    // item.
    if (present.references)
        items << MenuItem{Action::references, T::references, true};
    return items;
}

TestButton testButton(bool interactive, bool canTestNodes, bool anyNodeTesting, bool groupTesting)
{
    // The button is enabled only while interactive, while nodes can be tested and while no node or
    // group test runs. The spinner shows only for a group test in an interactive card.
    return {groupTesting ? T::testing : T::test, interactive && canTestNodes && !anyNodeTesting && !groupTesting,
            interactive && groupTesting};
}

QList<GroupOption> shownOptions(const PolicyGroup &group, const QString &filter)
{
    // A match on the group's own label, or an empty filter, shows every option, so searching by
    // group name reveals the whole group.
    if (filter.isEmpty() || subscriptionNodeLabel(group.group).contains(filter, Qt::CaseInsensitive))
        return group.options;
    QList<GroupOption> shown;
    for (const GroupOption &o : group.options)
        if (subscriptionNodeLabel(o.name).contains(filter, Qt::CaseInsensitive))
            shown << o;
    return shown;
}

Chip chip(const PolicyGroup &group, const GroupOption &option, const ChipInputs &in)
{
    Chip c{};
    c.selected = group.selected == option.name;
    c.badgeTesting = in.interactive && (in.groupTesting || in.nodeTesting);
    c.menuTitle = in.nodeTesting ? T::testing : T::testNode;
    c.menuEnabled = in.interactive && in.canTestNodes && !in.nodeTesting;
    c.enabled = true;
    c.click = Chip::Click::none;
    // A read-only chip stays content only and enabled, with no click; the menu fields above are
    // already set.
    if (!in.interactive)
        return c;
    if (in.state == RunState::running && group.type == u"select") {
        c.button = true;
        c.click = c.selected ? Chip::Click::none : Chip::Click::select;
        // Switching is blocked while the core reloads or restarts; the selected chip stays a
        // button but its click does nothing.
        c.enabled = !in.reloading && !in.restarting;
        if (!option.error)
            c.help = c.selected ? T::currentChoice : T::switchTo;
        if (!option.error && !c.selected)
            c.helpValue = subscriptionNodeLabel(option.name);
    } else if (in.state == RunState::running) {
        // An automatic group while running: the chip is not pressable (button stays false from
        // value-init) and tells which option the group picked.
        if (!option.error) {
            c.help = T::automaticCurrent;
            c.helpValue = subscriptionNodeLabel(group.selected);
        }
    } else {
        // While not running, a click tests the node; the chip is disabled when tests are not
        // allowed or this node is already measured.
        c.button = true;
        c.click = Chip::Click::test;
        c.enabled = in.canTestNodes && !in.isTestingNode;
        if (!option.error)
            c.help = T::clickToTestNode;
    }
    // The core's error, as it reported it.
    if (option.error) {
        // This replaces any help set above, so an interactive chip of a failing option always
        // shows the error. With a bare "%@", `composedHelp` yields the error text alone.
        c.help = QStringLiteral("%@");
        c.helpValue = *option.error;
    }
    return c;
}

} // namespace GroupCardRules
