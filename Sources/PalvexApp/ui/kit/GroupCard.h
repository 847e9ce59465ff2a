// The policy-group card (GroupSection) and its option chips: the card names the group and its kind,
// tells what is selected and how the options fared in tests, offers the page's group actions and a
// group test, and, while expanded, lays out one chip per shown option. Both show the run and test
// state the page hands them and report what the user asks as signals; they act on nothing else.
#pragma once

#include "Buttons.h"
#include "GroupCardRules.h"
#include "Surfaces.h"

#include "api/PolicyGroup.h"

#include <QAbstractButton>
#include <QSet>

#include <functional>
#include <optional>

class CapsuleButton;
class MenuGlyphButton;
class ChipGrid;
class IconTile;
class LatencyBadge;
class QAction;
class QMenu;
class QVariantAnimation;
class SpringTransition;
class SymbolView;
class TokenLabel;

// What a card and its chips show of the core's run and latency tests, set by the page whenever
// those change.
struct GroupCardState {
    RunState state = RunState::stopped;
    bool reloading = false;
    bool restarting = false;
    bool canTestNodes = true;
    QSet<QString> testingNodes;  // the nodes under a test of their own
    QSet<QString> testingGroups; // the groups under a group test
    // Whether a node, under any of its names, is measured or waits inside a group test. Asked only
    // for the chips built, so a long group costs what is in view; none answers no.
    std::function<bool(const QString &node)> isTestingNode;
};

// A small indeterminate progress indicator.
class SmallSpinner : public QWidget {
    Q_OBJECT
public:
    explicit SmallSpinner(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    QVariantAnimation *m_turn;
};

class OptionChip : public KitButton {
    Q_OBJECT
public:
    static constexpr int chipHeight = 36;
    // `state` is the grid's, which outlives its chips.
    OptionChip(const GroupCardState &state, const PolicyGroup &group, const GroupOption &option, bool interactive,
               QWidget *parent = nullptr);
    const GroupOption &option() const { return m_option; }
    bool interactive() const { return m_interactive; }
    // The same option in a newer copy of its group (a new selection, a new latency), or another
    // option for a chip the grid takes back.
    void setGroup(const PolicyGroup &group, const GroupOption &option);
    // Reads the state again; draws again only when the look changed.
    void refresh();
    GroupCardRules::Chip look() const { return m_look; }
    // How far the chip shows its selected look, 0 to 1; a change of selection springs (DS.spring).
    SpringTransition &selection() const { return *m_selection; }
    const SymbolView *checkMark() const { return m_check; }
    const LatencyBadge *badge() const { return m_badge; }
    // The context menu's one item.
    QAction *testAction() const { return m_testAction; }
    QSize sizeHint() const override;
    // Runs what a click does; nothing when the chip is disabled or content only.
    void activate();

Q_SIGNALS:
    void selectRequested(const QString &group, const QString &option);
    void nodeTestRequested(const QString &node);

protected:
    void paintEvent(QPaintEvent *) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;

private:
    GroupCardRules::Chip currentLook() const;
    void apply(const GroupCardRules::Chip &look, bool optionChanged);
    const GroupCardState &m_state;
    PolicyGroup m_group;
    GroupOption m_option;
    bool m_interactive;
    GroupCardRules::Chip m_look{};
    bool m_shown = false; // m_look has been applied
    bool m_refocus = false; // had the focus when the core's state disabled it
    SymbolView *m_check;
    TokenLabel *m_name;
    LatencyBadge *m_badge;
    QAction *m_testAction;
    SpringTransition *m_selection;
};

class GroupSection : public CardSurface {
    Q_OBJECT
public:
    struct PageActions {
        std::function<void()> onEdit, onCopy, onDefault, onRule, onReferences;
    };

    explicit GroupSection(const PolicyGroup &group, QWidget *parent = nullptr);
    static QString kindLabel(const QString &type) { return GroupCardRules::kindLabel(type); }

    void setGroup(const PolicyGroup &group);
    void setState(const GroupCardState &state);
    void setExpanded(bool on);
    void setFilter(const QString &filter);
    void setInteractive(bool on);
    void setUsage(const std::optional<QString> &usage);
    void setPageActions(PageActions actions);

    const PolicyGroup &group() const { return m_group; }
    bool expanded() const { return m_expanded; }
    // Null while the card has no actions.
    QMenu *actionsMenu() const;
    // The chips built now: those of the options in view while expanded.
    QList<OptionChip *> chips() const;
    // The option grid; null while collapsed.
    ChipGrid *optionGrid() const { return m_grid; }
    CapsuleButton *testButton() const { return m_test; }
    QAbstractButton *expandButton() const { return m_expand; }
    // The header's lines as shown (hidden ones left out), for tests.
    QStringList headerTexts() const;
    bool spinnerShown() const;

Q_SIGNALS:
    // The expand button flipped the flag (the page keeps it across rebuilds of the card).
    void expandedChanged(bool on);
    // A chip asked for its option, or for its node's test; the test button for the group's.
    void selectRequested(const QString &group, const QString &option);
    void nodeTestRequested(const QString &node);
    void groupTestRequested(const QString &group);

private:
    void refresh();
    void rebuildChips();
    void rebuildMenu();
    PolicyGroup m_group;
    GroupCardState m_state;
    bool m_expanded = false;
    QString m_filter;
    bool m_interactive = true;
    std::optional<QString> m_usage;
    PageActions m_actions;

    QAbstractButton *m_expand;
    class Chevron *m_chevron;
    IconTile *m_tile;
    TokenLabel *m_title;
    FillSurface *m_sourceBadge;
    TokenLabel *m_source;
    TokenLabel *m_description;
    TokenLabel *m_current;
    TokenLabel *m_usageLabel;
    MenuGlyphButton *m_menuButton;
    TokenLabel *m_result;
    SmallSpinner *m_spinner;
    CapsuleButton *m_test;
    ChipGrid *m_grid = nullptr;
};
