// The policies page: a card per policy group of the active profile in which the user picks an
// option (every group but proxy chains, in Core's order), with a search, folding, the latency test
// of all groups and the group actions (new, edit, copy as own group, make default exit, link a
// dedicated rule, references); above them the hint strip and the execution card.
//
// The page writes no profile text itself. How each group is used comes from its own snapshot of
// the profile file, read (through Core's strict reader) when the page is shown, when the profile
// or the run state changes (the task keyed by "path|running", which also loads the node catalog
// while the core is stopped), when the application becomes active, when a reload ends, when a
// sheet is dismissed and when a make-default ends; the text is parsed only when it changed. The
// organization of that snapshot with the live groups and the catalog is built once per change of
// those inputs, never per paint. Every action reads the file afresh and carries that text as the
// text its save expects; a file that cannot be read starts nothing and its error goes to the
// window's banner.
//
// Folding outside a search persists per profile path in the user defaults; folding during a
// search lives only until the search changes.
#pragma once

#include "config/PolicyOrganization.h"
#include "config/StructuredConfig.h"
#include "engine/CoreState.h"
#include "ui/pages/policies/PolicyPageRules.h"
#include "ui/pages/policies/PolicyRequests.h"

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class AppActivation;
class CapsuleButton;
class ConfigDraft;
class Core;
class ProfileEditCommands;
class SubscriptionCommands;
class EmptyState;
class ExecutionCard;
class GroupSection;
class PaneHeader;

class QVBoxLayout;
class SearchField;
class TestAllLatencyButton;
class UnusedGroupsToggle;
struct UiContext;

class PolicyView : public QWidget {
    Q_OBJECT
public:
    static constexpr int searchWidth = 200;

    PolicyView(UiContext &context, ConfigDraft &draft, QWidget *parent = nullptr);
    ~PolicyView() override;

    // The view state.
    const QString &filter() const { return m_filter; }
    void setFilter(const QString &filter);
    bool showUnused() const { return m_showUnused; }
    void setShowUnused(bool on);
    const QString &text() const { return m_text; }
    const StructuredConfig &document() const { return m_document; }
    const PolicyOrganization &organization() const { return *m_organization; }
    const PolicyPageRules::Lists &lists() const { return m_lists; }
    const QSet<QString> &searchCollapsed() const { return m_searchCollapsed; }
    // How often the profile was read, and parsed, since the page was built (for tests).
    int textReads() const { return m_textReads; }
    int textParses() const { return m_textParses; }

    // Folding of a group's card, as the card's toggle reads and writes it.
    bool isExpanded(const QString &group) const;
    void setExpanded(const QString &group, bool expanded);
    // How often the stored folding was read since the page was built (for tests).
    int foldingReads() const { return m_foldingReads; }

    // Re-reads the profile file; parses it only when it changed.
    void refreshText();
    // The card and header actions. Each reads the profile now and opens its sheet over that text;
    // a profile that cannot be read opens nothing and its error goes to the banner.
    void newGroup();
    // An own group's line as the file holds it; a group gone from the file opens a blank new one.
    void edit(const QString &group);
    // An imported or older subscription group as a new own group, under a name not yet taken.
    void copy(const QString &group);
    void references(const QString &group, bool linkRule);
    // The open sheet's request (cleared when the sheet goes), and the sheet.
    const std::optional<PolicyEditRequest> &editing() const { return m_editing; }
    const std::optional<PolicyReferenceRequest> &reference() const { return m_reference; }
    QDialog *sheet() const { return m_sheet; }

    // Makes the group the profile's default exit (its FINAL policy), in a task that outlives the page.
    void makeDefault(const QString &group);
    // The hint strip's action: the rules page.
    void showRules();

    // The page's parts, for tests and pictures.
    PaneHeader *header() const { return m_header; }
    SearchField *searchField() const { return m_search; }
    CapsuleButton *newButton() const { return m_new; }
    TestAllLatencyButton *testAllButton() const { return m_testAll; }
    ExecutionCard *executionCard() const { return m_card; }
    QList<GroupSection *> referencedCards() const;
    QList<GroupSection *> unreferencedCards() const;
    GroupSection *card(const QString &group) const;
    QWidget *unusedToggle() const;
    QWidget *loadingIndicator() const { return m_loading; }
    EmptyState *emptyState() const { return m_empty; }
    QWidget *catalogErrorView() const { return m_catalogError; }
    AppActivation *activation() const { return m_activation; }

protected:
    void showEvent(QShowEvent *e) override;

private:
    struct TaskKey {
        QString path;
        bool running = false;
        bool operator==(const TaskKey &) const = default;
    };
    // Follows Core: the task key, a reload's end, and every input of the page.
    void followCore();
    static QCoro::Task<> runTask(QPointer<PolicyView> self, SubscriptionCommands &subscriptions, quint64 generation);
    static QCoro::Task<> runMakeDefault(QPointer<Core> core, ProfileEditCommands &edits, QPointer<PolicyView> page,
                                        QString group, QString path, QString expected);
    // Rebuilds the organization when its inputs changed, then what depends on it.
    void refresh();
    void refreshLists();
    void refreshCards();
    void refreshHeader();
    void refreshCatalogError();
    // The groups folded now: the search's own while searching, else those stored for the profile.
    QSet<QString> foldedGroups() const;
    void configure(GroupSection *card, const PolicyGroup &group, const QSet<QString> &folded);
    QString activeName() const;
    // The active profile's text now, or none with its error in the banner.
    std::optional<QString> readForAction() const;
    // The group editor over the request's text, parsed once by the caller.
    void present(PolicyEditRequest request, const StructuredConfig &profile);
    void present(PolicyReferenceRequest request);
    // A sheet went: its request is cleared and the profile read again.
    void sheetClosed();

    UiContext &m_context;
    ConfigDraft &m_draft;

    QString m_filter;
    QString m_text;
    StructuredConfig m_document;
    bool m_showUnused = false;
    QSet<QString> m_searchCollapsed;
    int m_textReads = 0;
    int m_textParses = 0;
    mutable int m_foldingReads = 0;

    // The organization and what it was built from.
    std::unique_ptr<PolicyOrganization> m_organization;
    QList<PolicyGroup> m_groups;
    QList<SubscriptionNode> m_nodes;
    bool m_documentChanged = true;
    PolicyPageRules::Lists m_lists;
    std::optional<QString> m_shownCatalogError;
    bool m_loadingShown = false;

    std::optional<TaskKey> m_taskKey;
    quint64 m_generation = 0;
    bool m_reloading = false;
    bool m_shownBefore = false;

    PaneHeader *m_header;
    SearchField *m_search;
    TestAllLatencyButton *m_testAll;
    CapsuleButton *m_new;
    ExecutionCard *m_card;
    QWidget *m_catalogError = nullptr;
    QVBoxLayout *m_catalogErrorSlot;
    QWidget *m_loading;
    QWidget *m_referenced;
    QVBoxLayout *m_referencedColumn;
    UnusedGroupsToggle *m_unusedToggle;
    QWidget *m_unreferenced;
    QVBoxLayout *m_unreferencedColumn;
    QVBoxLayout *m_emptySlot;
    EmptyState *m_empty = nullptr;
    // Which empty state is shown: none, or the one for a search, an unreadable profile or no groups.
    enum class EmptyKind { search, unreadable, noGroups };
    std::optional<EmptyKind> m_emptyKind;
    bool m_unreadableShown = false;
    std::optional<PolicyEditRequest> m_editing;
    std::optional<PolicyReferenceRequest> m_reference;
    QPointer<QDialog> m_sheet;
    QHash<QString, GroupSection *> m_cards;
    AppActivation *m_activation;
};
