// The traffic statistics section of the activity page: a heading over one card with the rates of
// the last 10 minutes for all traffic or one picked policy, a legend of the newest rates and the
// totals since the core started. It reads Core's statistics (or, when the core has no statistics
// endpoint, the application's own samples and counters), keeps only the picked policy, and turns
// the system proxy on from its empty state.
#pragma once

#include "ActivityCardRules.h"

#include "engine/CoreState.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <optional>

class CardSurface;
class EmptyState;
class QComboBox;
class QTableView;
class RateChartView;
class SampleRateLabel;
class TokenLabel;
class TrafficTotalsModel;
struct UiContext;

class TrafficStatsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int pickerWidth = 240;
    static constexpr int chartHeight = 200;
    static constexpr int chartTrailing = 40;
    static constexpr int emptyHeight = 180;

    explicit TrafficStatsView(UiContext &context, QWidget *parent = nullptr);

    // The current time, for the chart's window while there are no samples (tests fix it).
    void setClock(std::function<QDateTime()> clock);
    void refresh();

    // The picked policy (none: all traffic) and the one everything but the picker shows.
    const std::optional<QString> &policy() const { return m_policy; }
    const std::optional<QString> &effectivePolicy() const { return m_effective; }
    // Picks a policy as the picker does.
    void pick(const std::optional<QString> &policy);

    QComboBox *picker() const { return m_picker; }
    RateChartView *chart() const { return m_chart; }
    SampleRateLabel *downLegend() const { return m_downLegend; }
    SampleRateLabel *upLegend() const { return m_upLegend; }
    TrafficTotalsModel *totalsModel() const { return m_totals; }
    QTableView *totalsTable() const { return m_table; }
    QString cardTitle() const { return m_title; }
    // "" when no overlay shows over the chart.
    QString overlayText() const { return m_overlayText; }
    bool headerStacked() const { return m_stacked; }
    QWidget *runningContent() const { return m_running; }
    QWidget *emptyContent() const { return m_empty; }
    TokenLabel *fallbackNote() const { return m_fallbackNote; }
    QWidget *errorBlock() const { return m_errorBlock; }
    TokenLabel *totalsCaption() const { return m_caption; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void arrangeHeader(bool force = false);
    void rebuildPicker(const QStringList &names);
    void showEmptyState(const CoreState &state, bool coreRunning);

    UiContext &m_context;
    std::function<QDateTime()> m_clock;
    std::optional<QString> m_policy;
    std::optional<QString> m_effective;
    bool m_started = false;
    QStringList m_names;
    QString m_title;
    QString m_overlayText;
    bool m_stacked = false;
    std::optional<std::pair<CoreState::Kind, bool>> m_emptyKey;

    CardSurface *m_card = nullptr;
    QWidget *m_header = nullptr;
    QWidget *m_titleBox = nullptr;
    QComboBox *m_picker = nullptr;
    QWidget *m_running = nullptr;
    QWidget *m_empty = nullptr;
    TokenLabel *m_fallbackNote = nullptr;
    QWidget *m_errorBlock = nullptr;
    TokenLabel *m_errorHeadline = nullptr;
    SampleRateLabel *m_downLegend = nullptr;
    SampleRateLabel *m_upLegend = nullptr;
    RateChartView *m_chart = nullptr;
    TokenLabel *m_overlay = nullptr;
    TokenLabel *m_caption = nullptr;
    QTableView *m_table = nullptr;
    TrafficTotalsModel *m_totals = nullptr;
};
