// The rules page: the active profile's rules as a read-only table in profile order, with a
// search and resizable columns, under the route tester. While the core runs it answers a test;
// otherwise the page matches the loaded rows offline and says that this is a preview. Editing
// happens on the configuration page, which the edit buttons open in its rules mode.
//
// The rows load through the rule-page loader whenever the profile path, the reload flag or the
// run state change (a reload's end and every change of state rerun it; the loader answers from its
// cache while the file is unchanged). Every outcome that arrives for an older run, profile or
// target is dropped. The page's state starts afresh each time it is built.
#pragma once

#include "RuleTable.h"

#include "api/RouteModels.h"
#include "config/RuleRow.h"
#include "engine/CoreState.h"
#include "engine/Pane.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class CapsuleButton;
class ConfigDraft;
class ErrorText;
class PaneHeader;
class RouteTesterCard;
class RulePageLoader;
class SearchField;
class TokenLabel;
struct UiContext;

class RuleView : public QWidget {
    Q_OBJECT
public:
    static constexpr int searchWidth = 240;

    // `loader` null: RulePageLoader::shared(). A loader given must outlive the page's tasks.
    RuleView(UiContext &context, ConfigDraft &draft, std::function<void(std::optional<Pane>)> setPane,
             RulePageLoader *loader = nullptr, QWidget *parent = nullptr);
    ~RuleView() override;

    // The view state.
    const QList<RuleRow> &rules() const { return m_rules; }
    bool rulesLoaded() const { return m_rulesLoaded; }
    const std::optional<QString> &rulesLoadError() const { return m_rulesLoadError; }
    const QString &filter() const { return m_filter; }
    const QString &target() const { return m_target; }
    const std::optional<RouteResult> &result() const { return m_result; }
    bool offline() const { return m_offline; }
    const std::optional<QString> &error() const { return m_error; }
    bool testing() const { return m_testing; }

    // What the user does.
    void setFilter(const QString &filter);
    void setTarget(const QString &target);
    void check();
    // The edit button and the empty state's action: the editor's rules mode first, then the pane.
    void openInProfile();

    // The page's parts, for tests and pictures.
    PaneHeader *header() const { return m_header; }
    SearchField *searchField() const { return m_search; }
    CapsuleButton *editButton() const { return m_edit; }
    RouteTesterCard *tester() const { return m_tester; }
    RuleTable *table() const { return m_table; }
    QString countText() const;
    ErrorText *loadErrorText() const { return m_loadErrorText; }

private:
    struct TaskKey {
        QString path;
        bool reloading = false;
        CoreState state;
        bool operator==(const TaskKey &) const = default;
    };
    TaskKey currentKey() const;
    bool coreRuns() const;
    // Restarts the loading task when its key changed.
    void followCore();
    void refresh();
    void refreshTester();

    static QCoro::Task<> runLoading(QPointer<RuleView> self, quint64 generation);
    // Loads the rows of `path`; with a generation, only while that run of the loading task is current.
    static QCoro::Task<> load(QPointer<RuleView> self, RulePageLoader *loader, QString path,
                              std::optional<quint64> generation);
    static QCoro::Task<> coreTest(QPointer<RuleView> self, QString target, QString path);
    static QCoro::Task<> offlineTest(QPointer<RuleView> self, QString target, QString path);

    UiContext &m_context;
    ConfigDraft &m_draft;
    std::function<void(std::optional<Pane>)> m_setPane;
    RulePageLoader *m_loader;

    QList<RuleRow> m_rules;
    bool m_rulesLoaded = false;
    QString m_loadedPath;
    std::optional<QString> m_rulesLoadError;
    QString m_filter;
    QString m_target;
    std::optional<RouteResult> m_result;
    bool m_offline = false;
    std::optional<QString> m_error;
    bool m_testing = false;

    std::optional<TaskKey> m_taskKey;
    quint64 m_generation = 0;

    PaneHeader *m_header;
    SearchField *m_search;
    CapsuleButton *m_edit;
    RouteTesterCard *m_tester;
    QWidget *m_loadErrorSlot;
    ErrorText *m_loadErrorText = nullptr;
    std::optional<QString> m_shownLoadError;
    TokenLabel *m_count;
    RuleTable *m_table;
};
