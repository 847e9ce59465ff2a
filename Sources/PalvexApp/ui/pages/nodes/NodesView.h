// The nodes page: every node the active profile makes available (its [Proxy] nodes, its proxy
// chains, the nodes its subscriptions import as the core's catalogue reports them), by category
// and search, with latency tests, a node's detail sheet, the chain editor and the add sheets.
//
// The page reads the profile file itself, only when something may have changed it: when it is
// shown, when another profile becomes active, when the profile's node or subscription count
// changes, when a chain update or a reload ends, when one of its sheets closes and on "刷新列表".
// The catalogue's nodes come from Core as they are published.
#pragma once

#include "NodeBrowserRules.h"

#include "engine/SharedEnums.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class CapsuleButton;
class SubscriptionCommands;
class EmptyState;
class GlassSegmented;
class NodeListModel;
class PaneHeader;
class QDialog;
class QHBoxLayout;
class QListView;
class QMenu;
class QVBoxLayout;
class RoundIconButton;
class SearchField;
class TokenLabel;
struct UiContext;

struct NodesViewOptions {
    std::function<std::optional<NodesIntent>()> intent;
    std::function<void(std::optional<NodesIntent>)> setIntent;
};

class NodesView : public QWidget {
    Q_OBJECT
public:
    static constexpr int margin = 28;

    explicit NodesView(UiContext &context, NodesViewOptions options = {}, QWidget *parent = nullptr);

    void refresh();
    void setSearch(const QString &text);
    void setCategory(int category);
    // A click on the row: the chain editor for a chain, the detail sheet otherwise.
    void open(int row);
    // The same for a record copied from a row (a row menu's).
    void openRecord(const NodeRecord &record, std::optional<qint64> latency);
    void testAll();
    void newChain();
    void showAddNode();
    void showAddSubscription();

    // State, for tests and pictures.
    const QList<NodeRecord> &records() const { return m_records; }
    bool loaded() const { return m_loaded; }
    const std::optional<QString> &loadError() const { return m_loadError; }
    QString search() const { return m_search; }
    int category() const { return m_category; }
    NodeBrowserRules::Cover cover() const { return m_cover; }
    int allCount() const;
    int visibleCount() const;
    // How often the profile file was read.
    int reads() const { return m_reads; }

    PaneHeader *header() const { return m_header; }
    RoundIconButton *refreshButton() const { return m_refresh; }
    CapsuleButton *testAllButton() const { return m_testAll; }
    CapsuleButton *newChainButton() const { return m_newChain; }
    CapsuleButton *addNodeButton() const { return m_addNode; }
    GlassSegmented *categories() const { return m_categories; }
    SearchField *searchField() const { return m_searchField; }
    TokenLabel *countLabel() const { return m_count; }
    QWidget *progressLine() const { return m_progress; }
    QWidget *errorCard() const { return m_errorCard; }
    EmptyState *emptyState() const { return m_empty; }
    QListView *list() const { return m_list; }
    NodeListModel *model() const { return m_model; }
    // The open sheet, if any.
    QDialog *sheet() const;

protected:
    void showEvent(QShowEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    // The count and the search stand beside the categories while the row has room for all
    // three, else on a line of their own below them.
    void placeFilters();
    void followCore();
    void rebuildEntries();
    void refilter();
    void updateChrome();
    void updateCover();
    void updateError();
    void present(QDialog *sheet, bool refreshWhenClosed);
    std::unique_ptr<QMenu> menuFor(int row);
    static QCoro::Task<> loadCatalogue(QPointer<NodesView> self, SubscriptionCommands *subscriptions);

    UiContext &m_context;
    NodesViewOptions m_options;

    QList<NodeRecord> m_records;
    bool m_loaded = false;
    std::optional<QString> m_loadError;
    QString m_search;
    int m_category = 0;
    int m_reads = 0;
    bool m_refreshing = false;
    bool m_loadingCatalogue = false;
    QList<SubscriptionNode> m_catalogue; // the catalogue the entries were built from
    QList<NodeBrowserRules::Entry> m_entries;
    NodeBrowserRules::OptionLatencies m_optionLatencies;
    NodeBrowserRules::Cover m_cover = NodeBrowserRules::Cover::none;
    std::optional<QString> m_shownError;
    // What the refresh triggers compare against.
    QString m_path;
    qint64 m_proxyCount = 0;
    qint64 m_subscriptionCount = 0;
    bool m_updatingChain = false;
    bool m_reloading = false;

    PaneHeader *m_header = nullptr;
    RoundIconButton *m_refresh = nullptr;
    CapsuleButton *m_testAll = nullptr;
    CapsuleButton *m_newChain = nullptr;
    CapsuleButton *m_addNode = nullptr;
    GlassSegmented *m_categories = nullptr;
    SearchField *m_searchField = nullptr;
    TokenLabel *m_count = nullptr;
    QHBoxLayout *m_filterRow = nullptr;
    QHBoxLayout *m_searchRow = nullptr;
    std::optional<bool> m_filtersWrapped;
    QWidget *m_progress = nullptr;
    QVBoxLayout *m_errorSlot = nullptr;
    QWidget *m_errorCard = nullptr;
    QWidget *m_coverHost = nullptr;
    QVBoxLayout *m_coverSlot = nullptr;
    QWidget *m_coverContent = nullptr;
    EmptyState *m_empty = nullptr;
    QListView *m_list = nullptr;
    NodeListModel *m_model = nullptr;
    QPointer<QDialog> m_sheet;
};
