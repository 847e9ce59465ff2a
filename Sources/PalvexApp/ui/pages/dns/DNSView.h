// The DNS cache page: the core's cached names, types, answers and remaining TTLs, read once a
// second while the core runs, with a search, a refresh and a flush. The main window shows it in
// full, the dashboard window compact.
//
// One read loop runs per refresh context (run state, the profile's API port, a request number
// the refresh and flush buttons advance) while the page is shown. A new context, a hide that is
// not a minimise, and the page's end cancel the loop's token, which aborts the reply in flight;
// the loop looks at the token after every wait and drops whatever a cancelled wait returns. The
// pause between reads is a single-shot timer started when a read ends.
#pragma once

#include "api/DNSCache.h"

#include "Platform/CancelToken.h"
#include "ui/kit/Notices.h"
#include "ui/kit/TableColumns.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

class DataTable;
class DnsCacheModel;
class PaneHeader;
class QVBoxLayout;
class RoundIconButton;
class CapsuleButton;
class SearchField;
class SymbolView;
class TableCard;
class TokenLabel;
struct UiContext;

struct DNSViewOptions {
    bool compact = false;
    std::chrono::milliseconds pause = std::chrono::seconds(1); // between the end of a read and the next
};

class DNSView : public QWidget {
    Q_OBJECT
public:
    static constexpr int searchWidth = 240;
    static constexpr int margin = 28;
    // Name, type, answers, time to live.
    static QList<TableColumn> columns();

    using Options = DNSViewOptions;

    explicit DNSView(UiContext &context, Options options = {}, QWidget *parent = nullptr);
    ~DNSView() override;

    // The buttons' actions: a read now; a flush, then a read.
    void refresh();
    void flush();
    void setSearch(const QString &text);

    // State, for tests and pictures.
    // The last read, in the table's order.
    const QList<DNSCacheEntry> &entries() const { return m_entries; }
    bool loaded() const { return m_loaded; }
    bool working() const { return m_working; }
    const std::optional<QString> &loadError() const { return m_loadError; }
    const std::optional<QString> &feedback() const { return m_feedback; }
    bool flushFailed() const { return m_flushFailed; }
    bool loopRunning() const { return m_loopRunning; }
    // The page's parts.
    PaneHeader *header() const { return m_header; }
    SearchField *searchField() const { return m_search; }
    RoundIconButton *refreshButton() const { return m_refresh; }
    CapsuleButton *flushButton() const { return m_flush; }
    DataTable *table() const { return m_table; }
    DnsCacheModel *model() const { return m_model; }
    QString footerText() const;
    QString refreshText() const;
    // The empty state over the table (null: none, or the progress line).
    EmptyState *emptyState() const { return m_empty; }
    bool showsProgress() const;
    ErrorText *errorLine() const { return m_errorLine; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    struct RefreshContext {
        bool running = false;
        std::optional<qint64> port;
        quint64 request = 0;
        bool operator==(const RefreshContext &) const = default;
    };
    enum class Placeholder { none, progress, error, noMatch, empty, starting, stopped };

    RefreshContext currentContext() const;
    // Core changed: a new context restarts the loop; the rest only redraws.
    void followCore();
    void startLoop();
    void stopLoop();
    QCoro::Task<> loop(CancelToken token);
    // The rows from the entries and the search, then the rest.
    void update();
    // The buttons, the footer, the error line and the placeholder.
    void updateChrome();
    void showPlaceholder(Placeholder placeholder);
    void showErrorLine();
    void openMenu(int row, const QPoint &globalPos);

    UiContext &m_context;
    Options m_options;
    // The page's state, as the loop and the buttons leave it.
    QList<DNSCacheEntry> m_entries;
    bool m_loaded = false;
    bool m_working = false;
    std::optional<QString> m_loadError;
    std::optional<QString> m_feedback;
    bool m_flushFailed = false;
    bool m_flushRequested = false;
    quint64 m_request = 0;
    // The loop.
    std::optional<RefreshContext> m_loopContext;
    CancelToken m_token;
    bool m_loopRunning = false;

    PaneHeader *m_header = nullptr;
    SearchField *m_search = nullptr;
    RoundIconButton *m_refresh = nullptr;
    CapsuleButton *m_flush = nullptr;
    QVBoxLayout *m_errorSlot = nullptr;
    QPointer<ErrorText> m_errorLine;
    std::optional<QString> m_errorLineText;
    TableCard *m_card = nullptr;
    DataTable *m_table = nullptr;
    DnsCacheModel *m_model = nullptr;
    SymbolView *m_feedbackSymbol = nullptr;
    TokenLabel *m_footer = nullptr;
    TokenLabel *m_refreshText = nullptr;
    QPointer<EmptyState> m_empty;
    Placeholder m_placeholder = Placeholder::none;
};
