// What the policy-group card and its option chips show and do, as pure functions of the group and
// the core's published flags; the widgets in GroupCard paint the results.
#pragma once

#include "DesignSystem.h"
#include "KitRules.h"

#include "api/PolicyGroup.h"

#include <QList>
#include <QString>

#include <optional>

namespace GroupCardRules {

struct Kind {
    QString symbol;
    QString label;
    bool operator==(const Kind &) const = default;
};
Kind kind(const QString &type);
inline QString kindLabel(const QString &type) { return kind(type).label; }

// The second line: the kind, then what a click does (manual groups) or what is in force.
QString description(const PolicyGroup &group, bool interactive, RunState state);
// "当前：… · n 个选项", for a collapsed manual group only.
std::optional<QString> currentLine(const PolicyGroup &group, bool expanded);
// The usage line's tone: the accent only for the default-exit note.
DS::ColorToken usageTone(const QString &usage);

struct Result {
    QString text;
    DS::ColorToken tone;
    bool operator==(const Result &) const = default;
};
// The tested options' tally; none tested shows nothing. A negative latency is a failed test.
std::optional<Result> result(const QList<GroupOption> &options);

enum class Action { edit, copy, makeDefault, rule, references };
struct MenuItem {
    Action action;
    QString title;
    bool dividerBefore;
    bool operator==(const MenuItem &) const = default;
};
struct PageActions {
    bool edit = false, copy = false, makeDefault = false, rule = false, references = false;
};
// Empty: the card has no menu.
QList<MenuItem> menuItems(const PageActions &present);

struct TestButton {
    QString title;
    bool enabled;
    bool spinner;
    bool operator==(const TestButton &) const = default;
};
TestButton testButton(bool interactive, bool canTestNodes, bool anyNodeTesting, bool groupTesting);

// The options shown under a search text, in the core's order: all of them when the text is empty
// or matches the group's label, else those whose label contains it (case-insensitive).
QList<GroupOption> shownOptions(const PolicyGroup &group, const QString &filter);

struct ChipInputs {
    bool interactive = true;
    RunState state = RunState::stopped;
    bool reloading = false;
    bool restarting = false;
    bool canTestNodes = true;
    bool nodeTesting = false;  // the node tests running hold this option
    bool isTestingNode = false; // the option, under any of its names, is measured or waits in a group test
    bool groupTesting = false; // the group is under a group test
};

struct Chip {
    enum class Click { none, select, test };
    bool selected;
    bool button;  // pressable; otherwise content only
    Click click;  // what a click does (a button with `none` is the selected option)
    bool enabled;
    // The help's pattern, with "%@" standing for helpValue (data: a node's name or an error).
    std::optional<QString> help;
    QString helpValue;
    bool badgeTesting;
    QString menuTitle;           // the context menu's one item
    bool menuEnabled;
    bool operator==(const Chip &) const = default;
    // The help as one untranslated text.
    std::optional<QString> composedHelp() const
    {
        return help ? std::optional(QString(*help).replace(QStringLiteral("%@"), helpValue)) : std::nullopt;
    }
};
Chip chip(const PolicyGroup &group, const GroupOption &option, const ChipInputs &in);

} // namespace GroupCardRules
