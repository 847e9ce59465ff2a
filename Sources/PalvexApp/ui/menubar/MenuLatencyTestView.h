// The menu row that starts a latency test and shows how it goes, kept current by its own 0.15 s
// timer while it is shown (also while the menu is open and tracked).
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <chrono>
#include <functional>

class QTimer;

// The row's caption as a pure function of what it has seen.
struct LatencyTestCaption {
    static inline const QString idle = QStringLiteral("测试延迟");
    static inline const QString testing = QStringLiteral("测试中… 请稍候");
    static inline const QString failed = QStringLiteral("测试失败 · 点击重试");
    static inline const QString done = QStringLiteral("测试完成 · 重新测试");

    QString caption;
    bool enabled;

    bool operator==(const LatencyTestCaption &) const = default;
    static LatencyTestCaption choose(bool testing, bool failure, bool sawTesting);
};

class MenuLatencyTestView : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize rowSize { 220, 26 };
    static constexpr std::chrono::milliseconds tick { 150 };

    MenuLatencyTestView(std::function<bool()> isTesting, std::function<bool()> failure, std::function<void()> action,
        QWidget *parent = nullptr);

    // Called when a test starts here, and once when a test has finished.
    void setRefreshResults(std::function<void()> refreshResults) { m_refreshResults = std::move(refreshResults); }

    void refresh();
    void runTest();

    // The stored caption (untranslated), and whether the button takes clicks.
    QString caption() const { return m_caption; }
    QAbstractButton *button() const { return m_button; }
    bool timerRunning() const;
    void setForcedHighlight(bool on);

    QSize sizeHint() const override { return rowSize; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    friend class MenuLatencyButton;
    bool highlighted() const;

    std::function<bool()> m_isTesting;
    std::function<bool()> m_failure;
    std::function<void()> m_action;
    std::function<void()> m_refreshResults;
    QAbstractButton *m_button = nullptr;
    QTimer *m_timer = nullptr;
    QString m_caption = LatencyTestCaption::idle;
    bool m_sawTesting = false;
    bool m_resultRefreshed = false;
    bool m_hovered = false;
    bool m_forcedHighlight = false;
};
