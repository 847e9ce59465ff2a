// The dashboard window: a strip of six tabs over the page of the selected one (recent requests,
// active connections, the DNS cache, clients, per-policy traffic, the log). Each page is built
// afresh when its tab is chosen; the old one is hidden first (so it lets go of what it holds at
// once) and deleted. The window reports its visibility under "dashboard", keeps "dashboard"
// registered as a viewer of the active connections exactly while the active or clients tab
// shows, and withdraws both when it closes. It follows the appearance setting over the
// desktop's scheme, as the main window does.
#pragma once

#include "ui/kit/DesignSystem.h"

#include <QMainWindow>

#include <optional>

class AppNames;
class QAbstractButton;
class QVBoxLayout;
class WindowHost;
struct UiContext;
template <typename T> class Segmented;

class DashboardWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 1320;
    static constexpr int defaultHeight = 820;
    static constexpr int minWidth = 960;
    static constexpr int minHeight = 560;
    static constexpr int tabsWidth = 640;
    static inline const QString source = QStringLiteral("dashboard");

    enum class Tab { recent, active, dns, clients, traffic, logs };
    static QString toString(Tab tab);
    // None for a text that names no tab.
    static std::optional<Tab> tabFrom(const QString &text);

    DashboardWindow(UiContext &context, WindowHost &host, AppNames &names, QWidget *parent = nullptr);
    ~DashboardWindow() override;

    Tab tab() const { return m_tab; }
    // A different tab replaces the page by a new one.
    void setTab(Tab tab);
    QWidget *page() const { return m_page; }
    Segmented<Tab> *tabs() const { return m_tabs; }
    QAbstractButton *mainWindowButton() const { return m_showMain; }

    // The desktop's scheme; the "appearance" setting may force another.
    void setSystemScheme(DS::Scheme scheme);
    DS::Scheme effectiveScheme() const;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *build(Tab tab);
    void observe(bool on);
    void applyScheme();

    UiContext &m_context;
    WindowHost &m_host;
    AppNames &m_names;
    Tab m_tab = Tab::recent;
    DS::Scheme m_systemScheme = DS::Scheme::light;
    bool m_observing = false;
    Segmented<Tab> *m_tabs = nullptr;
    QAbstractButton *m_showMain = nullptr;
    QVBoxLayout *m_pageSlot = nullptr;
    QWidget *m_page = nullptr;
};
